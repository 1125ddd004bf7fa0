#pragma once
// Parameter memory of a CANopen machine: the parameters the main program
// registered from its list files, each one element of a CANopen object, and
// the queues of element reads and writes that a read or write of the memory
// turns into. The queues are carried on by the bridge's completions; one
// mutex keeps registration and clearing on the caller's thread apart from
// them (it is never held while a request starts).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

class QUENDA_ConvBuffer;

struct QUENDA_Parameter {
  uint32_t canObjectId = 0;
  uint8_t canSubIndex = 0;
  uint32_t address = 0;
  uint32_t value = 0;
  std::string name;
  uint8_t sizeType = 0;  // 0..5: file types 1..6
  bool changed = false;
  uint32_t byteCount() const { return sizeType < 2 ? 1 : sizeType < 4 ? 2 : 4; }
};

// One element request of a queue.
struct ParameterRequest {
  uint32_t address = 0;
  uint32_t objectId = 0;
  uint8_t subIndex = 0;
  uint8_t type = 0;
  uint32_t value = 0;
};

struct QUENDA_ParameterList {
  std::map<uint32_t, QUENDA_Parameter> parameters;
  std::map<uint32_t, ParameterRequest> readRequests;
  std::map<uint32_t, ParameterRequest> writeRequests;
};

// Splits one list line at its semicolons; a semicolon between a field's
// first two double quotes does not split (the quotes stay in the field).
std::vector<std::string> splitParameterLine(const std::string& line);
// Decimal value as C's atoi reads it.
int32_t atoiLike(const std::string& text);

class QUENDA_ParameterHandler {
 public:
  // False when the file cannot be opened.
  bool AddParameterDescription(const std::string& path, uint8_t list);
  // The lines of a list file's text, as AddParameterDescription reads them.
  void AddParameterText(const std::string& text, uint8_t list);
  void ClearParameterList();

  // Read: true when a request was taken from the queue (result: the bridge's
  // start result), false when nothing is to be read.
  bool StartParameterReadRequest(uint32_t address, uint8_t count, int32_t& result);
  bool RunReadRequest(int32_t& result);
  void SetParameterValueForCurrentReq(uint8_t type, const void* value);
  void BuildParameterReadReqAnswer(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out, uint32_t start);

  void ChangeValueForCurrentReqAddressBased(uint32_t address, uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3);
  uint32_t GetParamByteCount(uint32_t address);
  bool StartParameterWriteRequest(int32_t& result);
  bool RunWriteRequest(int32_t& result);
  // The element write of the current request completed: its change marks go.
  void WriteCompleted();

  void setCurrentRequest(uint32_t address, uint32_t objectId);

  // For the tests.
  std::optional<QUENDA_Parameter> parameter(uint32_t address, uint8_t list = 0);
  size_t parameterCount(uint8_t list = 0);
  size_t listCount();

 private:
  QUENDA_ParameterList* list0();  // with the mutex held
  void markChangedParametersToBeWritten(QUENDA_ParameterList& l);
  void filterSpecialParameters(QUENDA_ParameterList& l);

  std::mutex mutex_;
  std::map<uint8_t, QUENDA_ParameterList> lists_;
  uint32_t currentRequestAddress_ = 0;
  uint32_t currentRequestObjectId_ = 0;
  // The write that runs: its address and, for a folded counter, the first
  // byte's address.
  uint32_t currentWriteBase_ = 0;
  uint32_t currentWriteBytes_ = 0;
};

// One entry of the machine's error memory and its old byte layout.
class QUENDA_ErrorMemoryHandler {
 public:
  void reset();
  bool StartErrorMemoryReadRequest(int32_t& result);
  void AddErrorMemoryEntry(uint8_t subIndex, const void* entry);
  // The walk over 0x5300 ended; starts the write-back a clear asked for.
  // 1 a write started, 0 nothing more to do, -1 a write could not start.
  int WalkEnded();
  void BuildErrorMemoryReadReqAnswer(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out, uint32_t start);
  // True when the clear started (a write-back, or first the read it needs).
  bool ResetErrorMemory();
  // 1 started, 0 none left, -1 could not start.
  int WriteErrorBufferElements();
  size_t entryCount() const;

 private:
  struct Entry {
    uint16_t word[4] = {};
    uint32_t id = 0;
    uint8_t counter = 0;
    uint8_t state = 0;
    uint8_t flag = 0;
  };
  std::map<uint8_t, Entry> entries_;
  uint8_t writeIndex_ = 0;
  bool read_ = false;          // entries were read since the connection
  bool clearAfterRead_ = false;
};

}  // namespace quenda
