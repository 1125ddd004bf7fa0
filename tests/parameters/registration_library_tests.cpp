// The registration as the converter libraries see it: the program's binding
// loads the test libraries, which log each call with the path up to its "@".
#include "parameters/parameter_list_registration.h"

#include "engine/converter_libraries.h"

#include <gtest/gtest.h>

#include <string>

using namespace parameters;

namespace {

using LogFn = std::uint32_t (*)(char*, std::uint32_t);
using ResetFn = void (*)();

// Asks the library twice: the call with a null buffer gives the length of the log, the second
// fills a buffer one byte longer, whose last byte is then cut off. A log of 20 characters is read
// into 21 bytes and returned as 20. A missing log function yields a text that no expected log
// equals, so the comparison fails instead of a null pointer being called.
std::string libraryLog(engine::BoundLibrary& library, const char* logName) {
  auto log = reinterpret_cast<LogFn>(library.symbol(logName));
  if (!log) return "(no log function)";
  std::string text(log(nullptr, 0) + 1, '\0');
  log(text.data(), std::uint32_t(text.size()));
  text.resize(text.size() - 1);
  return text;
}

class LibraryRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(libs_.zelk().symbol("ZelkStub_Reset"), nullptr) << libs_.zelk().lastError();
    // Both logs are emptied before each test, because the tests compare whole logs and also expect
    // the other library's log to be empty.
    reinterpret_cast<ResetFn>(libs_.zelk().symbol("ZelkStub_Reset"))();
    reinterpret_cast<ResetFn>(libs_.quenda().symbol("QuendaStub_Reset"))();
  }

  engine::ConverterLibraries libs_{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                   TX_CONVERTER_STUB_ROOT "/can_dll/libquenda_dll.so"};
  // Declared after libs_, since members are built in that order and the sink is constructed from
  // the libraries.
  ConverterLibrarySink sink_{libs_};
  const QString root_ = QStringLiteral(TX_SOURCE_INSTALL_TREE "/language/deutsch/Parameterlisten");
  // The same folder as root_, as plain bytes and with the closing slash the expected log lines
  // need; the two must change together.
  const std::string rootBytes_ = TX_SOURCE_INSTALL_TREE "/language/deutsch/Parameterlisten/";
};

TEST_F(LibraryRegistration, ZelkGetsClearThenEveryListOfTheLineInOrder) {
  registerZelkLists(sink_, root_, stm32HeadZelkLists({3, 109}));
  EXPECT_EQ(libraryLog(libs_.zelk(), "ZelkStub_Log"),
            "ClearParameterIndex\n"
            "ExtendParameterIndex " + rootBytes_ + "Modul_STM32/Systemparameter_KopfCpuSTM32_DXR.txt 1\n"
            "ExtendParameterIndex " + rootBytes_ + "Dxr/DXR_Parameter_Power_Diesel.txt 3\n"
            "ExtendParameterIndex " + rootBytes_ + "Dxr/DXR_Parameter_Hub.txt 4\n"
            "ExtendParameterIndex " + rootBytes_ + "Dxr/DXR_Parameter_Hub.txt 5\n");
  // An empty log here shows that the ZELK registration made no logged call to the other library.
  EXPECT_EQ(libraryLog(libs_.quenda(), "QuendaStub_Log"), "");
}

TEST_F(LibraryRegistration, CanopenGetsClearThenTheCanFormAsListZero) {
  registerCanList(sink_, parameterListPath(root_, *mervoCanList(31)));
  EXPECT_EQ(libraryLog(libs_.quenda(), "QuendaStub_Log"),
            "ConvClearParameterList\n"
            "ConvAddParameterDescription " + rootBytes_ + "Mervo/Parameter_Q12N_CAN.txt 0\n");
  EXPECT_EQ(libraryLog(libs_.zelk(), "ZelkStub_Log"), "");
}

}  // namespace
