/*
 * Checks the exact sequence of converter calls that registering parameter lists produces, without
 * loading a converter library. A recording sink takes the place of the libraries and turns each
 * call into one line of text. The ZELK tests pass a machine context through the list selection and
 * the registration, then compare the recorded lines with expected ones built by a helper. The
 * order matters throughout: the clear call comes first, then the lists by rising module number.
 * The last tests cover the CAN registration and the path form handed to the converters.
 */
#include "parameters/parameter_list_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parameters;

namespace {

// Records the library calls as text, paths as their exact bytes.
class RecordingSink : public ParameterListSink {
 public:
  // Kept in call order, so a comparison also catches a clear that comes late or lists that change
  // places.
  std::vector<std::string> calls;
  void zelkClearParameterIndex() override { calls.push_back("ZELK_Dll_ClearParameterIndex"); }
  void zelkExtendParameterIndex(const QByteArray& path, std::int32_t module) override {
    calls.push_back("ZELK_Dll_ExtendParameterIndex " + path.toStdString() + " " + std::to_string(module));
  }
  void quendaClearParameterList() override { calls.push_back("QUENDA_ConvClearParameterList"); }
  void quendaAddParameterDescription(const QByteArray& path, std::int32_t listNumber) override {
    calls.push_back("QUENDA_ConvAddParameterDescription " + path.toStdString() + " " + std::to_string(listNumber));
  }
};

const QString kRoot = QStringLiteral("/nonexistent/language/deutsch/Parameterlisten");

// Each call uses a new sink, so element 0 of the result is the clear call and the lists start at
// element 1.
std::vector<std::string> zelkCalls(const Stm32HeadContext& ctx) {
  RecordingSink sink;
  registerZelkLists(sink, kRoot, stm32HeadZelkLists(ctx));
  return sink.calls;
}

// Builds the line the sink records for one list, including the ".txt" and the closing "@" that the
// registration puts on the path. The folder repeats kRoot and must stay equal to it.
std::string extend(const char* relative, int module) {
  return "ZELK_Dll_ExtendParameterIndex /nonexistent/language/deutsch/Parameterlisten/" + std::string(relative) +
         ".txt@ " + std::to_string(module);
}

TEST(ZelkRegistration, TxLineQ355T) {
  EXPECT_EQ(zelkCalls({1, 170}), (std::vector<std::string>{
                                     "ZELK_Dll_ClearParameterIndex",
                                     extend("Modul_STM32/Systemparameter_KopfCpuSTM32_Q355T", 1),
                                     extend("module/VuzarazFahrmodulParameter", 3),
                                     extend("module/cleanmodulparameter", 5),
                                     extend("module/cleanmodulparameter", 6),
                                     extend("module/hubmodulparameter", 7),
                                     extend("module/hubmodulparameter", 8),
                                     extend("module/zubehoermodulparameter", 10),
                                 }));
}

TEST(ZelkRegistration, TxLineQ336TByMachineType) {
  // A null drive means that no list is expected for module 3, and charger tells whether module 12
  // gets one. Type 150 thus expects the clear call and six lists, type 155 the clear call and
  // four.
  struct Case { int type; const char* drive; bool charger; };
  const Case cases[] = {{150, "module/fahrmodulparameter", true}, {151, "module/RivoDIFahrmodulParameter", true},
                        {153, "module/fahrmodulparameter", true}, {155, nullptr, false}};
  for (const Case& c : cases) {
    // Names the machine type in a failure report, as all cases share the same comparison below.
    SCOPED_TRACE(c.type);
    std::vector<std::string> want = {"ZELK_Dll_ClearParameterIndex",
                                     extend("Modul_STM32/Systemparameter_KopfCpuSTM32_Q336T", 1)};
    if (c.drive) want.push_back(extend(c.drive, 3));
    want.push_back(extend("module/cleanmodulparameter", 5));
    want.push_back(extend("module/hubmodulparameter", 7));
    want.push_back(extend("module/hubmodulparameter", 8));
    if (c.charger) want.push_back(extend("module/LademodulRUV_Parameter", 12));
    EXPECT_EQ(zelkCalls({1, c.type}), want);
  }
}

TEST(ZelkRegistration, DxrLines) {
  EXPECT_EQ(zelkCalls({3, 105}), (std::vector<std::string>{
                                     "ZELK_Dll_ClearParameterIndex",
                                     extend("Modul_STM32/Systemparameter_KopfCpuSTM32_DXR", 1),
                                     extend("Dxr/DXR_Parameter_Power_Diesel", 3),
                                     extend("Dxr/DXR_Parameter_Hub", 4),
                                     extend("Dxr/DXR_Parameter_Hub", 5),
                                 }));
  // Element 2 is the list of module 3, after the clear call and the list of module 1. Only this
  // list is compared for types 112 and 115, to show how the machine type selects the power list.
  EXPECT_EQ(zelkCalls({3, 112})[2], extend("Dxr/DXR_Parameter_Power_LPG", 3));
  EXPECT_EQ(zelkCalls({3, 115})[2], extend("Dxr/DXR_Parameter_Power", 3));
  // The third value is the q31tu flag. With it, module 1 gets the Q31TU system parameters, and
  // modules 6 and 7 are registered as well.
  EXPECT_EQ(zelkCalls({2, 160, true}), (std::vector<std::string>{
                                           "ZELK_Dll_ClearParameterIndex",
                                           extend("Modul_STM32/Systemparameter_KopfCpuSTM32_Q31TU", 1),
                                           extend("Dxr/DXR_Parameter_Fahr", 3),
                                           extend("Dxr/DXR_Parameter_Clean_Bat", 4),
                                           extend("Dxr/DXR_Parameter_Hub_Bat", 5),
                                           extend("module/hubmodulparameter", 6),
                                           extend("module/LademodulRUV_Parameter", 7),
                                       }));
  // The same sub-family without the flag: module 1 gets the DXR_Bat list instead.
  EXPECT_EQ(zelkCalls({2, 100})[1], extend("Modul_STM32/Systemparameter_KopfCpuSTM32_DXR_Bat", 1));
}

TEST(CanRegistration, ClearThenOneListAsNumberZero) {
  RecordingSink sink;
  // The path is passed in whole and without the "@", which the registration adds; the list number
  // is 0.
  registerCanList(sink, kRoot + QStringLiteral("/Mervo/Parameter_Q12S_CAN.txt"));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{
                            "QUENDA_ConvClearParameterList",
                            "QUENDA_ConvAddParameterDescription "
                            "/nonexistent/language/deutsch/Parameterlisten/Mervo/Parameter_Q12S_CAN.txt@ 0",
                        }));
}

// The second case holds a character outside ASCII: "ä" must arrive as the two bytes C3 A4, so a
// conversion to Latin-1, which gives the single byte E4, would fail here.
TEST(ConverterPathString, EightBitBytesClosedByAt) {
  EXPECT_EQ(converterPathString(QStringLiteral("/a/b.txt")), QByteArray("/a/b.txt@"));
  // Paths are handed over in the file system's own byte form.
  EXPECT_EQ(converterPathString(QString::fromUtf8("/ä.txt")), QByteArray("/\xC3\xA4.txt@"));
}

}  // namespace
