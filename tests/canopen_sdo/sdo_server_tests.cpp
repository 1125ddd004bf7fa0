// The SDO server of the own node, on a small dictionary, frame by frame.
#include <map>

#include "sdo_wire.h"

using namespace canopen;
using sdotest::Step;
using sdotest::Wire;

namespace {

// A dictionary of fixed-size values, a read-only identity entry and a
// variable-size domain.
class SmallDictionary : public SdoObjectAccess {
 public:
  // The table below fills these fields in order: {{}, false, true} is an empty, writable value of
  // any length, and flags left out stay false.
  struct Entry {
    std::vector<uint8_t> value;
    bool readOnly = false;
    bool variable = false;
  };
  std::map<std::pair<uint16_t, uint8_t>, Entry> entries = {
      {{0x1018, 0}, {{4}, true}},
      {{0x1018, 3}, {{0x01, 0x03, 0x01, 0x00}, true}},
      {{0x1017, 0}, {{0xF4, 0x01}}},
      {{0x2000, 1}, {{}, false, true}},
      {{0x2222, 1}, {{0}}},
  };
  uint32_t sdoRead(uint16_t index, uint8_t sub, std::vector<uint8_t>& out) override {
    if (uint32_t code = find(index, sub)) return code;
    out = entries[{index, sub}].value;
    return 0;
  }
  // Checks in a fixed order: the entry must exist, then be writable, then match the stored length
  // unless it is variable. The value is replaced as a whole after all checks, so a refused write
  // changes nothing.
  uint32_t sdoWrite(uint16_t index, uint8_t sub, const uint8_t* data, size_t size) override {
    if (uint32_t code = find(index, sub)) return code;
    // find() has already shown that the key exists; operator[] on a missing key would add an empty
    // entry.
    Entry& e = entries[{index, sub}];
    if (e.readOnly) return sdo_abort::kReadOnly;
    if (!e.variable && size != e.value.size()) return sdo_abort::kLengthMismatch;
    e.value.assign(data, data + size);
    return 0;
  }

 private:
  // Tells a missing index from a missing sub-index. With the table above, 0x1018 sub 7 shares its
  // index with sub 0 and gives kNoSubIndex, while 0x1005 matches no key and gives kNoObject.
  uint32_t find(uint16_t index, uint8_t sub) const {
    if (entries.count({index, sub})) return 0;
    for (auto& [key, e] : entries)
      if (key.first == index) return sdo_abort::kNoSubIndex;
    return sdo_abort::kNoObject;
  }
};

struct ServerCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(SdoServer, AnswersRequestsOfAnotherNodeFrameByFrame) {
  // Index and abort code travel low byte first: 18 10 is 0x1018 and 11 00 09 06 is 0x06090011.
  // Nine domain bytes need two segments, 7 + 2; the command byte 1B of the second holds the toggle
  // bit, 5 unused bytes and the end mark. The refused write sends 7 + 1 = 8 bytes to a one-byte
  // entry.
  const std::vector<ServerCase> cases = {
      {"expedited read of a read-only entry",
       {{'<', 0x601, "40 18 10 03 00 00 00 00"}, {'>', 0x581, "43 18 10 03 01 03 01 00"}}},
      {"expedited write of two bytes",
       {{'<', 0x601, "2B 17 10 00 E8 03 00 00"}, {'>', 0x581, "60 17 10 00 00 00 00 00"},
        {'<', 0x601, "40 17 10 00 00 00 00 00"}, {'>', 0x581, "4B 17 10 00 E8 03 00 00"}}},
      {"missing index",
       {{'<', 0x601, "40 05 10 00 00 00 00 00"}, {'>', 0x581, "80 05 10 00 00 00 02 06"}}},
      {"missing sub-index",
       {{'<', 0x601, "40 18 10 07 00 00 00 00"}, {'>', 0x581, "80 18 10 07 11 00 09 06"}}},
      {"write to a read-only entry",
       {{'<', 0x601, "23 18 10 03 01 00 00 00"}, {'>', 0x581, "80 18 10 03 02 00 01 06"}}},
      {"write with the wrong length",
       {{'<', 0x601, "2F 17 10 00 01 00 00 00"}, {'>', 0x581, "80 17 10 00 10 00 07 06"}}},
      {"segmented write and read back of a domain",
       {{'<', 0x601, "21 00 20 01 09 00 00 00"},
        {'>', 0x581, "60 00 20 01 00 00 00 00"},
        {'<', 0x601, "00 01 02 03 04 05 06 07"},
        {'>', 0x581, "20 00 00 00 00 00 00 00"},
        {'<', 0x601, "1B 08 09 00 00 00 00 00"},
        {'>', 0x581, "30 00 00 00 00 00 00 00"},
        {'<', 0x601, "40 00 20 01 00 00 00 00"},
        {'>', 0x581, "41 00 20 01 09 00 00 00"},
        {'<', 0x601, "60 00 00 00 00 00 00 00"},
        {'>', 0x581, "00 01 02 03 04 05 06 07"},
        {'<', 0x601, "70 00 00 00 00 00 00 00"},
        {'>', 0x581, "1B 08 09 00 00 00 00 00"}}},
      {"segmented write refused at the end leaves the value alone",
       {{'<', 0x601, "21 22 22 01 08 00 00 00"},
        {'>', 0x581, "60 22 22 01 00 00 00 00"},
        {'<', 0x601, "00 01 02 03 04 05 06 07"},
        {'>', 0x581, "20 00 00 00 00 00 00 00"},
        {'<', 0x601, "1D 08 00 00 00 00 00 00"},
        {'>', 0x581, "80 22 22 01 10 00 07 06"},
        {'<', 0x601, "40 22 22 01 00 00 00 00"},
        {'>', 0x581, "4F 22 22 01 00 00 00 00"}}},
      {"toggle error in a segmented write",
       {{'<', 0x601, "21 00 20 01 09 00 00 00"},
        {'>', 0x581, "60 00 20 01 00 00 00 00"},
        {'<', 0x601, "10 01 02 03 04 05 06 07"},
        {'>', 0x581, "80 00 20 01 00 00 03 05"}}},
      {"segment without a transfer",
       {{'<', 0x601, "60 00 00 00 00 00 00 00"}, {'>', 0x581, "80 00 00 00 01 00 04 05"}}},
      {"block download is not served",
       {{'<', 0x601, "C6 00 20 01 0A 00 00 00"}, {'>', 0x581, "80 00 20 01 01 00 04 05"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine and dictionary for each case, so an open transfer or a changed value cannot
    // leak into the next one.
    Wire w;
    SmallDictionary od;
    w.engine.setObjectAccess(&od);
    w.play(c.steps);
  }
}

TEST(SdoServer, StalledSegmentedTransferTimesOut) {
  Wire w;
  SmallDictionary od;
  w.engine.setObjectAccess(&od);
  w.play({{'<', 0x601, "21 00 20 01 09 00 00 00"}, {'>', 0x581, "60 00 20 01 00 00 00 00"}});
  w.now += 4000;
  w.engine.onTimer();
  // The abort was already sent by onTimer(), so it is checked before the next frame goes in. The
  // late segment then meets no open transfer and gets the answer of a segment without a transfer,
  // with index and sub-index zero.
  w.play({{'>', 0x581, "80 00 20 01 00 00 04 05"}, {'<', 0x601, "00 01 02 03 04 05 06 07"},
          {'>', 0x581, "80 00 00 00 01 00 04 05"}});
  // The extra parentheses keep the comma inside the braces from splitting the macro argument.
  EXPECT_TRUE((od.entries[{0x2000, 1}].value.empty()));
}

}  // namespace
