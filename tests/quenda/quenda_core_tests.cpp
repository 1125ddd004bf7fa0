// The converter's parts as data and plain calls: the byte queue, the command
// table, the models' maps, the machine part's tables and the bridge's
// dispatch, linked in directly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "MachineSpecific.h"
#include "QUENDA_Conv.h"
#include "QUENDA_Machine.h"
#include "QUENDA_Nodrel.h"
#include "QUENDA_Parameters.h"

// Declared by hand, with C linkage. The linker matches the name alone, so a changed parameter list
// would not be noticed here.
extern "C" int32_t QUENDA_DllInit(const char* port);
extern "C" int32_t QUENDA_DllDeInit();

namespace quenda {
namespace {

using V = std::vector<uint8_t>;

TEST(QuendaBuffer, PositionsAndLimits) {
  // A buffer of 512 holds at most 511 bytes: 500 + 12 is refused and 500 + 11 fits. The refused
  // write must leave nothing behind, or the later count would not be 511.
  QUENDA_ConvBuffer b(512);
  const V big(500, 0x11);
  ASSERT_TRUE(b.write(500, big.data()));
  const V more(12, 0x22);
  EXPECT_FALSE(b.write(12, more.data())) << "512 would reach the end";
  EXPECT_TRUE(b.write(11, more.data()));
  EXPECT_EQ(b.getByteCount(), 511u);
  uint8_t x = 0;
  // Valid positions are 0 to 510 when 511 bytes are stored.
  EXPECT_FALSE(b.readByte(511, &x));
  EXPECT_FALSE(b.changeByte(511, 1));
  EXPECT_TRUE(b.readByte(510, &x));
  EXPECT_EQ(x, 0x22);
  // Takes exactly as many bytes as were stored. Once the buffer is empty, a further take fails and
  // both positions are back at 0.
  for (int i = 0; i < 511; ++i) ASSERT_TRUE(b.takeByte(&x));
  EXPECT_FALSE(b.takeByte(&x));
  EXPECT_EQ(b.readPosition(), 0u);
  EXPECT_EQ(b.writePosition(), 0u);
}

TEST(QuendaPackage, ChecksumsAndAnswerLengths) {
  const struct {
    V bytes;
    uint8_t cs;
  } sums[] = {{{0xAA, 0x02, 0x0F, 0x01}, 0x43}, {{0xAA, 0x02, 0xE6, 0x02}, 0x6A}, {{0xAA, 0x01, 0xE6}, 0x6D}};
  // The checksum adds the bytes, folds the carry back in and inverts the result. AA + 02 + E6 + 02
  // is 0x194, folded to 0x95 and inverted to 0x6A; without the fold it would be 0x6B.
  for (const auto& s : sums) EXPECT_EQ(checksum8(s.bytes.data(), s.bytes.size()), s.cs);

  // The table is built before the first lookup, since getAnswerLength reads from it.
  QUENDA_PkgHandler::buildCommandTable();
  const struct {
    uint8_t command, length;
  } lengths[] = {{0xE6, 2}, {0x0F, 2}, {0x10, 27}, {0xFA, 2}, {0xFB, 23}, {0x07, 2}, {0x08, 7},
                 {0x1D, 2}, {0x1E, 7}, {0x0B, 2}, {0x0C, 2}, {0x0D, 2}, {0x1F, 2}, {0x0E, 2},
                 {0x20, 2}, {0xD5, 2}, {0x03, 2}, {0x04, 8}, {0xFE, 2}, {0x01, 6}, {0x22, 0}};
  for (const auto& l : lengths) EXPECT_EQ(QUENDA_PkgHandler::getAnswerLength(l.command), l.length) << int(l.command);
}

TEST(QuendaExports, PortNumberOfTheInitText) {
  const struct {
    const char* text;
    int port;
  } cases[] = {{"\\\\.\\COM7@", 7}, {"\\\\.\\COM4@junk", 4}, {"\\\\.\\COM12", 12}, {"/dev/ttyUSB0@", 0}, {"@", 0}};
  // Text after the @ is ignored and the @ itself may be missing. A text without a COM number gives
  // port 0, yet the init still succeeds.
  for (const auto& c : cases) {
    ASSERT_EQ(QUENDA_DllInit(c.text), 0) << c.text;
    // A second init while the first is active returns 1 and must not change the port. The de-init
    // at the end lets the next case start again.
    EXPECT_EQ(QUENDA_DllInit("\\\\.\\COM9@"), 1);
    EXPECT_EQ(comPortNumber(), c.port) << c.text;
    EXPECT_EQ(QUENDA_DllDeInit(), 0);
  }
}

TEST(QuendaModels, RegionsCountersAndBlockIds) {
  MachineSpecificQ26N q26n;
  MachineSpecificQV14_08 qv;
  EXPECT_EQ(q26n.getErrorArchiveAddrStart(), 288u);
  EXPECT_EQ(q26n.getErrorArchiveAddrEnd(), 368u);
  EXPECT_EQ(qv.getErrorArchiveAddrStart(), 336u);
  EXPECT_EQ(qv.getErrorArchiveAddrEnd(), 512u);
  EXPECT_EQ(q26n.getOpHoursCounterReqAddr(), -1);
  EXPECT_EQ(qv.getOpHoursCounterReqAddr(), 620);
  EXPECT_TRUE(qv.isSensorReq(303));
  EXPECT_FALSE(q26n.isSensorReq(278));
  EXPECT_FALSE(qv.isSensorReq(299));

  // Block 1 runs from 0x200 to 0x240 with both ends included, so 0x241 belongs to no block and
  // gives -1. Likewise 0x4FFF is still block 2, while 0x5000 is block 0.
  const struct {
    uint32_t address;
    int32_t id;
  } ids[] = {{0x5000, 0}, {0x5500, 3}, {0x5100, -1}, {0x2800, 2}, {0x4FFF, 2}, {0x200, 1},
             {0x240, 1},  {0x241, -1}, {0x300, 4},   {0x400, 5},  {0x57FF, -1}};
  for (const auto& i : ids) EXPECT_EQ(q26n.convertAddrToBlockDownloadId(i.address), i.id) << i.address;

  // Counter bytes: seconds, minutes, hours low, hours high.
  const struct {
    // 3725000 seconds are 1034 hours, 43 minutes and 20 seconds. The hours are split as 4 x 256 +
    // 10, which gives the bytes 20, 43, 10 and 4. Address 126 is past the counters and reads 0xFF.
    uint32_t address;
    uint8_t byte;
  } counter[] = {{110, 3725000 % 60}, {111, (3725000 % 3600) / 60}, {112, 10}, {113, 4}, {126, 0xFF}};
  for (const auto& c : counter) EXPECT_EQ(q26n.handleReadOpHoursCounter(c.address, 3725000), c.byte) << c.address;
  // Counters take four bytes each, starting at 110, so 117 is the last byte of the one at 114. An
  // address outside them gives 0.
  EXPECT_EQ(q26n.getOpHoursCounterStartAddr(117), 114u);
  EXPECT_EQ(q26n.getOpHoursCounterStartAddr(126), 0u);
  // Writing goes the other way: 20 seconds, 3 minutes and 4 x 256 + 10 hours are joined into one
  // number of seconds.
  EXPECT_EQ(q26n.handleWriteOpHoursCounter(20, 3, 10, 4), 20u + 60u * (3u + 60u * (256u * 4 + 10)));

  // Command maps.
  const std::map<uint8_t, uint8_t>& nqv = q26n.commandMap();
  EXPECT_EQ(nqv.size(), 26u);
  // Commands 19, 22 and 23 have no entry, and later ones map to smaller numbers, such as 24 to 22.
  // A command number therefore has to be looked up, not passed on as it is.
  for (uint8_t c : {19, 22, 23}) EXPECT_EQ(nqv.count(c), 0u);
  EXPECT_EQ(nqv.at(24), 22);
  EXPECT_EQ(nqv.at(27), 25);
  EXPECT_EQ(nqv.at(101), 101);
  const auto& outputs = qv.outputMap();
  ASSERT_EQ(outputs.size(), 8u);
  EXPECT_EQ(outputs.at(10), std::make_pair(uint8_t(1), uint8_t(1)));
  EXPECT_EQ(outputs.at(15), std::make_pair(uint8_t(3), uint8_t(0)));
  EXPECT_EQ(outputs.at(17), std::make_pair(uint8_t(4), uint8_t(0)));

  // Charger blocks lose their last two bytes.
  const V block{1, 2, 3, 4};
  uint8_t outBytes[256] = {};
  // The length is input and output at once: 4 goes in and 2 comes out, so it must be set again
  // before the next call. A block of 1 byte is too short to lose two and is refused, as is address
  // 600, which lies outside the block.
  uint32_t length = 4;
  EXPECT_TRUE(q26n.dataBlockConv(512, block.data(), &length, outBytes, sizeof outBytes));
  EXPECT_EQ(length, 2u);
  length = 1;
  EXPECT_FALSE(q26n.dataBlockConv(512, block.data(), &length, outBytes, sizeof outBytes));
  length = 4;
  EXPECT_FALSE(q26n.dataBlockConv(600, block.data(), &length, outBytes, sizeof outBytes));
}

std::string addressesOf(const FeatureList& list) {
  std::string s;
  // Joins the addresses in list order and adds the bit shift when it is not 0. The space after
  // each entry is part of the expected texts.
  for (const auto& [i, f] : list) s += std::to_string(f.stAddress) + (f.bitShift ? "<<" + std::to_string(f.bitShift) : "") + " ";
  return s;
}

TEST(QuendaModels, SensorMaps) {
  MachineSpecificQ12N q12n;
  MachineSpecificQ17N q17n;
  MachineSpecificQ21T q21t;
  MachineSpecificQV14_08 qv;
  const struct {
    const char* what;
    IMachineSpecific* model;
    uint32_t address;
    uint8_t count;
    // The order is that of the model's map, not of the addresses, so 257 comes before 256. Address
    // 272 appears twice because two values share it, the second one shifted by 2 bits. A request
    // that starts on the second byte of a value finds nothing.
    std::string addresses;
  } cases[] = {
      {"map B whole", &q12n, 256, 22, "257 259 260 261 270 271 256 262 264 265 266 267 269 272 272<<2 "},
      {"map A whole", &q17n, 256, 22, "257 259 260 261 269 270 271 256 262 264 265 266 267 272 272<<2 "},
      {"map C tail", &q21t, 281, 3, "281 282 283 "},
      {"map D inputs", &qv, 300, 4, "300 301 302 303 "},
      {"second byte of a two-byte value", &q12n, 258, 1, ""},
  };
  for (const auto& c : cases) {
    // A new list for each case keeps entries of the previous request out of the comparison.
    FeatureList list;
    c.model->FillSensorReqMap(c.address, c.count, list);
    EXPECT_EQ(addressesOf(list), c.addresses) << c.what;
  }
  EXPECT_EQ(kModelQV14_08.map.count, 21u);
  EXPECT_EQ(kModelQ21T.map.count, 14u);
  FeatureList list;
  // A count of 28 from 256 covers addresses up to 283. The entries are numbered from 0, so the
  // last of 17 is at 16.
  qv.FillSensorReqMap(256, 28, list);
  ASSERT_EQ(list.size(), 17u);
  EXPECT_EQ(list.at(0).objectId, 0x5201u);
  EXPECT_EQ(list.at(0).stLength, 2);
  EXPECT_EQ(list.at(16).objectId, 0x5200u);
  EXPECT_EQ(list.at(16).subIndex, 6);
}

TEST(QuendaMachine, TypeRecordsChooseTheModelEveryTime) {
  // One machine object goes through all the steps, so a model chosen earlier must give way to the
  // next record, also when returning from the dummy to Q26N.
  QUENDA_Machine m;
  // The dummy model alone does not mean an unknown machine: type 4 uses it and is known, type 2
  // uses it and is not. Callers need machineTypeKnown() for that.
  const struct {
    uint32_t type, number;
    const char* model;
    bool known;
  } steps[] = {
      {1, 4, "Q26N", true}, {1, 3, "Q17N", true},  {4, 0, "dummy", true}, {1, 4, "Q26N", true},
      {2, 7, "dummy", false}, {1, 1, "Q12N", true}, {1, 2, "Q12N", true}, {1, 5, "Q318N", true},
      {1, 6, "Q21T", true}, {1, 9, "QV14_08", true},
  };
  for (const auto& s : steps) {
    Nodrel::MachineTypeRecord r;
    r.machineType = s.type;
    r.machineNumber = s.number;
    m.setMachineType(r);
    EXPECT_STREQ(m.modelName(), s.model) << s.number;
    EXPECT_EQ(m.machineTypeKnown(), s.known) << s.number;
  }
}

TEST(QuendaMachine, StatusByteOfEveryMode) {
  // Each known mode sets one bit and an unlisted one sets none. The bits do not follow the mode
  // numbers: module mode 3 is 0x02 and mode 2 is 0x04. The same number also means different bits
  // for a module and otherwise, as mode 2 gives 0x04 or 0x10.
  const struct {
    bool module;
    int32_t mode;
    uint8_t b1;
  } rows[] = {{true, 1, 0x01},  {true, 3, 0x02},  {true, 2, 0x04},  {true, 4, 0x08},  {true, 5, 0x10},
              {true, 6, 0x20},  {true, 7, 0x40},  {true, 0, 0x00},  {false, 0, 0x01}, {false, 2, 0x10},
              {false, 1, 0x20}, {false, 3, 0x40}, {false, 9, 0x00}};
  for (const auto& r : rows)
    EXPECT_EQ(statusByte1(r.module, r.module ? 0 : r.mode, r.module ? r.mode : 0), r.b1) << r.module << " " << r.mode;
}

TEST(QuendaMachine, AnswerBytesOfEachValueType) {
  const struct {
    uint32_t type;
    uint32_t raw;  // bit pattern of the value
    uint8_t b0, b1;
  } cases[] = {
      {1, 0x7F, 0x7F, 0x7F},       {2, 0xBEEF, 0xEF, 0xBE},     {3, 0x12345678, 0x78, 0x56},
      {4, 0xFE, 0xFE, 0xFF},       {5, 0xFF38, 0x38, 0xFF},     {6, 0xFFFFFF00, 0x00, 0xFF},
      {7, 0x414B3333 /* 12.7 */, 0x0C, 0x00}, {7, 0x43964000 /* 300.5 */, 0x2C, 0x01},
      {7, 0xC14B3333 /* -12.7 */, 0xF4, 0xFF}, {8, 0, 0xFF, 0xFF},
  };
  for (const auto& c : cases) {
    FeatureReq f;
    f.type = c.type;
    f.valueU8 = uint8_t(c.raw);
    f.valueU16 = uint16_t(c.raw);
    f.valueU32 = c.raw;
    // Copies the bit pattern instead of converting the number, so the float gets its exact bits.
    // The one-byte and two-byte copies take the low end of raw, which needs a little-endian host.
    std::memcpy(&f.valueI8, &c.raw, 1);
    std::memcpy(&f.valueI16, &c.raw, 2);
    std::memcpy(&f.valueI32, &c.raw, 4);
    std::memcpy(&f.valueFloat, &c.raw, 4);
    EXPECT_EQ(featureValueByte(f, 0), c.b0) << c.type << " " << c.raw;
    EXPECT_EQ(featureValueByte(f, 1), c.b1) << c.type << " " << c.raw;
  }
}

TEST(QuendaBridge, TypesAndObjectsItDoesNotHandleStartNothing) {
  // These calls return 1 for a type or object they do not handle.
  EXPECT_EQ(QUENDA_Nodrel::ReadInput(7, 1), 1);
  EXPECT_EQ(QUENDA_Nodrel::ReadInput(0, 1), 1);
  EXPECT_EQ(QUENDA_Nodrel::ReadMeasurement(8, 1), 1);
  EXPECT_EQ(QUENDA_Nodrel::CallStackFnBasedOnObjId(1, 0x5102, 1), 1);
  EXPECT_EQ(QUENDA_Nodrel::CallStackFnBasedOnObjId(1, 0x5300, 1), 1);
  // The instance is shared by the process, so a client left behind by an earlier test would make
  // this fail.
  EXPECT_FALSE(QUENDA_Nodrel::hasInstance()) << "no client was made for them";
  // Within 0x3000 to 0x3006 the type is the last digit plus 1, and 0x4003 likewise gives 4. Ids
  // just outside the range give 0.
  const struct {
    uint32_t id;
    uint8_t type;
  } ids[] = {{0x3000, 1}, {0x3006, 7}, {0x3007, 0}, {0x4003, 4}, {0x4007, 0}, {0x2FFF, 0}, {0x5200, 0}};
  for (const auto& i : ids) EXPECT_EQ(QUENDA_Nodrel::CanObjIdToType(i.id), i.type) << i.id;
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

// Holds a temporary list file for as long as the object lives, so it must outlast the handler's
// read. A copy would delete the same file when it goes, which is why the loop further down keeps
// pointers.
struct ListFile {
  std::string path;
  explicit ListFile(const std::string& text) {
    char pattern[] = "/tmp/quenda-list-XXXXXX";
    const int fd = ::mkstemp(pattern);
    // mkstemp replaces the X characters in the pattern, so the path is taken after the call.
    path = pattern;
    // Binary mode writes the text exactly as given, and the file is closed before anyone opens it
    // by path.
    FILE* f = ::fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~ListFile() { std::remove(path.c_str()); }
};

TEST(QuendaParameterList, SplittingAndNumbersOfTheListLines) {
  const struct {
    const char* line;
    size_t fields;
    std::string name;  // field 1
  } splits[] = {
      {"5;\"Na;me\";3;0;0;0;0;0;0;0;0;0;12289;7", 14, "\"Na;me\""},
      {"5;Name;3;0;0;0;0;0;0;0;0;0;12289;7", 14, "Name"},
      {"5;\"Name\";3;0;0;0;0;0;0;0;0;0;12289", 13, "\"Name\""},
      {"5;\"a\"\"b\";3", 3, "\"a\"\"b\""},
      {"", 1, ""},
  };
  // A semicolon inside quotes does not split, and the quotes stay in the field. An empty line
  // still gives one empty field.
  for (const auto& s : splits) {
    const auto f = splitParameterLine(s.line);
    ASSERT_EQ(f.size(), s.fields) << s.line;
    if (f.size() > 1) {
      EXPECT_EQ(f[1], s.name) << s.line;
    }
  }
  const struct {
    const char* text;
    // Leading spaces and a sign are accepted, and reading stops at the first other character. Text
    // without a number gives 0, and a number too large for 32 bits is held at INT32_MAX.
    int32_t value;
  } numbers[] = {{"12", 12}, {"  -7x", -7}, {"+3", 3}, {"x1", 0}, {"", 0}, {"7\r", 7}, {"99999999999", INT32_MAX}};
  for (const auto& n : numbers) EXPECT_EQ(atoiLike(n.text), n.value) << n.text;
}

TEST(QuendaParameterList, RecordsTypesDuplicatesAndLineEnds) {
  QUENDA_ParameterHandler h;
  const ListFile file(
      "Nr;Name;Typ;a;b;c;d;e;f;g;h;i;Objekt\n"            // 13 fields: a header
      "5;\"Na;me\";3;0;0;0;0;0;0;0;0;0;12289;7\n"
      "6;\"Typ7\";7;0;0;0;0;0;0;0;0;0;12288;1\n"
      "7;\"Erst\";1;0;0;0;0;0;0;0;0;0;12288;2\n"
      "7;\"Zweit\";6;0;0;0;0;0;0;0;0;0;12290;3\r\n"
      "8;\"Sub\";2;0;0;0;0;0;0;0;0;0;12288;300\n");
  ASSERT_TRUE(h.AddParameterDescription(file.path, 0));
  // Six lines leave three records: the header has 13 fields instead of 14, type 7 is not taken,
  // and the two lines numbered 7 share one place.
  EXPECT_EQ(h.parameterCount(), 3u);
  // A record is stored at its number plus 16, so number 5 is found at 21. Its object 12289 is
  // 0x3001, and type 3 takes two bytes.
  const auto p = h.parameter(21);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->byteCount(), 2u);
  EXPECT_EQ(p->canObjectId, 0x3001u);
  EXPECT_EQ(p->canSubIndex, 7);
  EXPECT_EQ(p->name, "\"Na;me\"");
  EXPECT_FALSE(h.parameter(22)) << "type 7 is skipped";
  const auto dup = h.parameter(23);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->name, "\"Zweit\"") << "the second record replaces the first";
  EXPECT_EQ(dup->byteCount(), 4u);
  EXPECT_EQ(dup->canSubIndex, 3) << "a CR before the line feed";
  // The sub-index is kept in one byte, so 300 becomes 44.
  EXPECT_EQ(h.parameter(24)->canSubIndex, 300 % 256);
  EXPECT_FALSE(h.AddParameterDescription("/nonexistent/list.txt", 0));
  h.ClearParameterList();
  EXPECT_EQ(h.listCount(), 0u);

  // Empty and binary files are read and add nothing.
  const ListFile empty("");
  std::string binary(600, '\0');
  // 37 is odd, so the pattern runs through all 256 byte values, among them NUL, quotes, semicolons
  // and line feeds.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char((i * 37) % 256);
  const ListFile noise(binary);
  for (const ListFile* f : {&empty, &noise}) {
    QUENDA_ParameterHandler g;
    // The result tells whether the file could be read, not whether it held records.
    EXPECT_TRUE(g.AddParameterDescription(f->path, 0));
    EXPECT_EQ(g.parameterCount(), 0u);
  }
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

// Records of a shipped list that the converter takes: 14 fields, type 1 to 6
// (the shipped lists have no separators inside quotes).
size_t recordsOfType1To6(const std::string& path) {
  // Counts the records with its own simple splitting, so the handler is compared with a second
  // reading of the file and not with itself.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  size_t n = 0;
  // A line of more than 1023 characters would come back in pieces and be counted wrongly.
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::vector<std::string> fields(1);
    for (const char* c = line; *c && *c != '\n'; ++c) {
      if (*c == ';') fields.emplace_back();
      else fields.back() += *c;
    }
    // A line with fewer than three fields gets type 0 and is not counted.
    const int type = std::atoi(fields.size() > 2 ? fields[2].c_str() : "0");
    if (fields.size() == 14 && type >= 1 && type <= 6) ++n;
  }
  std::fclose(f);
  return n;
}

TEST(QuendaParameterList, EveryShippedCanListRegistersEachRecord) {
  const std::string root = SHIPPED_LISTS;
  const char* const lists[] = {"Mervo/Parameter_Q12S_CAN.txt", "Mervo/Parameter_Q12N_CAN.txt",
                               "Mervo/Parameter_Q17N_CAN.txt", "Mervo/Parameter_Q21T_CAN.txt",
                               "Mervo/Parameter_Q26N_CAN.txt", "Mervo/Parameter_Q318N_CAN.txt",
                               "Kompakt_STM32/Parameter_QV1408.txt"};
  for (const char* name : lists) {
    QUENDA_ParameterHandler h;
    const std::string path = root + "/" + name;
    ASSERT_TRUE(h.AddParameterDescription(path, 0)) << name;
    const size_t expected = recordsOfType1To6(path);
    // A list that cannot be opened counts as 0 records, so this bound stops an empty result from
    // passing.
    EXPECT_GT(expected, 100u) << name;
    // Equal counts also show that no two records of a list share a number, since a second one
    // would replace the first and lower the count.
    EXPECT_EQ(h.parameterCount(), expected) << name;
    // Every record is an element of a parameter or counter object.
    for (uint32_t a = 16; a <= 255; ++a)
      if (const auto p = h.parameter(a)) {
        // Addresses without a record are passed over. A type of 0 would mean an object id outside
        // the ranges the bridge handles.
        EXPECT_NE(QUENDA_Nodrel::CanObjIdToType(p->canObjectId), 0) << name << " " << a;
      }
  }
}

}  // namespace
}  // namespace quenda
