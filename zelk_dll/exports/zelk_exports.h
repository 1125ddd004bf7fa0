#pragma once
// The C interface of zelk_lib. Results: 0 success, 1 already started
// (ZELK_Dll_Init only), 3 no answer byte waiting, 4 failure (also when the
// library is not started). Strings end at their first '@'.
#define ZELK_EXPORT extern "C" __attribute__((visibility("default")))

ZELK_EXPORT int ZELK_Dll_Init(int address, const char* port);
ZELK_EXPORT int ZELK_Dll_DeInit(void);
ZELK_EXPORT int ZELK_Dll_ConvWriteData(unsigned len, const unsigned char* data);
ZELK_EXPORT int ZELK_Dll_ConvReadData(unsigned char* byte);
ZELK_EXPORT int ZELK_Dll_ConvGetByteCount(int* count);
ZELK_EXPORT int ZELK_Dll_ConvGetSWRevision(unsigned len, unsigned char* revision);
ZELK_EXPORT int ZELK_Dll_ExtendParameterIndex(const char* path, int module);
ZELK_EXPORT int ZELK_Dll_ClearParameterIndex(void);
ZELK_EXPORT int ZELK_Dll_CheckParameterRevision(int unused);
