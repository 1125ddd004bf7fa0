// Registration and clearing of parameter-list files in the parameter index.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "exports/zelk_app.h"
#include "exports/zelk_exports.h"
#include "common/zelk_log.h"
#include "converter/param_index.h"
#include "pipe_release.h"
#include "zelk_fixture.h"
#include "outside_file_cases.h"

namespace {

class ParamIndexTest : public ZelkLibTest {
 protected:
  void SetUp() override {
    ZelkLibTest::SetUp();
    zelk::log::setLevel(3);
  }
  void TearDown() override {
    ZELK_Dll_ClearParameterIndex();
    ZelkLibTest::TearDown();
  }
  std::string writeList(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return (folder_ / name).string();
  }
  static std::string namedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(i) + ";Name" + std::to_string(i) + ";1;x;0;255\n";
    return text;
  }
  zelk::ParameterIndexEntry& entry(int module) { return zelk::app().paramIndex.entries[size_t(module)]; }
  std::vector<const zelk::ParameterNode*> nodes(int module) {
    std::vector<const zelk::ParameterNode*> out;
    for (const zelk::ParameterNode* n = entry(module).list.get(); n; n = n->next.get()) out.push_back(n);
    return out;
  }
};

TEST_F(ParamIndexTest, ChecksumNodeForEveryModuleButTheHeadUnit) {
  const std::string path = writeList("list.txt", namedLines(32)) + "@";
  struct Case {
    int module;
    uint32_t size, count;
  };
  for (const Case c : {Case{3, 32, 33}, Case{1, 32, 32}}) {
    ASSERT_EQ(ZELK_Dll_ExtendParameterIndex(path.c_str(), c.module), 0);
    EXPECT_EQ(entry(c.module).size, c.size) << c.module;
    EXPECT_EQ(entry(c.module).count, c.count) << c.module;
    const auto chain = nodes(c.module);
    ASSERT_EQ(chain.size(), c.count);
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(chain[i]->number, i);
  }
  EXPECT_TRUE(logHas("add fake CRC param"));
  EXPECT_TRUE(logHas("current param index: 33 for module 3"));
}

TEST_F(ParamIndexTest, LineFormsAsTable) {
  const std::string text =
      "0;Speed;3;x\n"      // 16-bit: named, type 3
      "1;;\n"              // its high byte: unnamed
      "999;Skipped;1;x\n"  // counts towards size, no node
      "2;Wide;12;x\n"      // two-character type field: logged, type 1
      "3;Big;7;x\n"        // type 5 or more: logged, type 1
      "4;Zero;0;x\n"       // type 0 becomes 1
      "5;Slash;/;x\n"      // below '0': logged, type 1
      "6;Blank; ;x\n"      // likewise
      "7;Umlaut;\xe4;x\n"  // a national character: logged, type 1
      "no separators\n"
      "5;only one\n"
      ";Unnumbered;2;x\n";  // counts, but no number: no node
  const std::string path = writeList("forms.txt", text);
  ASSERT_EQ(ZELK_Dll_ExtendParameterIndex(path.c_str(), 1), 0);
  EXPECT_EQ(entry(1).size, 10u);
  const auto chain = nodes(1);
  ASSERT_EQ(chain.size(), 8u);
  struct Expected {
    int type;
    uint8_t named;
  };
  const Expected expected[] = {{3, 1}, {1, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i]->number, i);
    EXPECT_EQ(chain[i]->type, expected[i].type) << i;
    EXPECT_EQ(chain[i]->named, expected[i].named) << i;
  }
  EXPECT_TRUE(logHas("invalid line format (2;Wide;12;x)"));
  EXPECT_TRUE(logHas("invalid parameter type 7"));
  EXPECT_TRUE(logHas("invalid parameter type -1"));
  EXPECT_TRUE(logHas("invalid parameter type -16"));
  EXPECT_TRUE(logHas("invalid parameter type 180"));
}

TEST_F(ParamIndexTest, RefusedRegistrationsLeaveTheIndex) {
  const std::string path = writeList("list.txt", namedLines(4));
  EXPECT_EQ(ZELK_Dll_ExtendParameterIndex(path.c_str(), 16), 4);
  EXPECT_TRUE(logHas("module id is invalid (16)"));
  EXPECT_EQ(ZELK_Dll_ExtendParameterIndex((folder_ / "missing.txt").c_str(), 2), 4);
  EXPECT_TRUE(logHas("parameter file doesn't exists (code: 2)"));
  // A named pipe in the list's place fails like a missing file, at once,
  // instead of holding the index lock until a writer comes.
  const std::string pipe = (folder_ / "pipe.txt").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int result = -1;
  ASSERT_TRUE(testsupport::returnsWithoutPipeWriter(
      [&] { result = ZELK_Dll_ExtendParameterIndex((pipe + "@").c_str(), 2); }, pipe))
      << "the registration waited for a writer of the pipe";
  EXPECT_EQ(result, 4);
  EXPECT_TRUE(logHas("parameter file doesn't exists (code: 22)"));
  for (int m = 0; m < 16; ++m) EXPECT_EQ(entry(m).count, 0u) << m;
  // Only the low byte of the module counts: 256 is module 0.
  EXPECT_EQ(ZELK_Dll_ExtendParameterIndex(path.c_str(), 256), 0);
  EXPECT_EQ(entry(0).count, 5u);
}

// Whatever stands in a list's place is refused at once like a missing list;
// a list cut short or garbage registers as the lines it holds.
TEST_F(ParamIndexTest, OutsideInputsInTheListsPlace) {
  testsupport::OutsideFileLoader loader;
  loader.path = (folder_ / "list.txt").string();
  loader.good = namedLines(4);
  loader.mayLoad = {testsupport::OutsideInput::Truncated, testsupport::OutsideInput::Garbage};
  loader.load = [&](std::string&) {
    ZELK_Dll_ClearParameterIndex();
    return ZELK_Dll_ExtendParameterIndex((loader.path + "@").c_str(), 2) == 0;
  };
  testsupport::expectOutsideInputsRefused(loader);
}

TEST_F(ParamIndexTest, SecondRegistrationAppendsAndClearEmptiesAll) {
  const std::string path = writeList("list.txt", namedLines(4));
  ASSERT_EQ(ZELK_Dll_ExtendParameterIndex(path.c_str(), 15), 0);
  ASSERT_EQ(ZELK_Dll_ExtendParameterIndex(path.c_str(), 15), 0);
  EXPECT_EQ(entry(15).count, 10u);
  EXPECT_EQ(nodes(15).back()->number, 9u);
  EXPECT_EQ(ZELK_Dll_ClearParameterIndex(), 0);
  for (int m = 0; m < 16; ++m) {
    EXPECT_EQ(entry(m).list, nullptr) << m;
    EXPECT_EQ(entry(m).size, 0u) << m;
    EXPECT_EQ(entry(m).count, 0u) << m;
  }
}

}  // namespace
