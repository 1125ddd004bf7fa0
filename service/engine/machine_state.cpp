/*
 * Turns the raw bytes of three controller answers into fields of the shared MachineState, and
 * returns in DecodeEffects what the engine still has to act on. The answers depend on each other
 * through that state: the bus configuration stores the SubFamily and can set the family, and the
 * status decode uses both to interpret its bits. The node table decode starts from the family
 * stored so far and replaces it. No decoder is given a length, so the caller must pass a buffer
 * that reaches the highest offset read, which is byte 26 for the bus configuration.
 */
#include "engine/machine_state.h"

#include <algorithm>

using engine::Family;

namespace engine {

// MachineLocked and UpdateBlocksDirect are not among these flags, so a value set by one status
// answer outlives the next one.
void ClearModeFlags(MachineState& s) {
  s.NormalMode = false;
  s.ParameterMode = false;
  s.DisplayTextMode = false;
  s.SoftwareUpdateMode = false;
  s.ServiceModuleUpdateMode = false;
  s.CleanModuleUpdateMode = false;
  s.DriveModuleUpdateMode = false;
  s.BootloaderUpdateMode = false;
  s.ChargerUpdateMode = false;
  s.TestMode = false;
}

// The low nibble may exceed 9 and then runs on as a two-digit minor number: 0x25 gives " 2. 5",
// while 0x2C is capped to d = 29 and gets 12 - 9 added back, giving " 2. 12".
QString decimalVersionText(uint8_t version) {
  const int high = version >> 4;
  const int low = version & 0x0F;
  int d = 0;
  if (high <= 9) d = high * 10 + (low > 9 ? 9 : low);
  const int major = d / 10;
  const int minor = low > 9 ? d % 10 + low - 9 : d % 10;
  return QStringLiteral(" %1. %2").arg(major).arg(minor);
}

// Each nibble is one hexadecimal digit, so 0x1A becomes "1.A", or "1.A/D" for a display.
QString nodeTableVersionText(uint8_t version, bool display) {
  QString text = QString::number(version >> 4, 16).toUpper() + "." + QString::number(version & 0x0F, 16).toUpper();
  if (display) text += "/D";
  return text;
}

DecodeEffects decodeStatusAnswer(MachineState& s, const uint8_t* a) {
  DecodeEffects fx;
  for (int i = 0; i < 5; ++i) s.StatusByte[size_t(i)] = a[3 + i];
  ClearModeFlags(s);
  const uint8_t b0 = s.StatusByte[0];
  const uint8_t b1 = s.StatusByte[1];
  // B0 bit 6: the controller refuses the service connection.
  if (b0 & 0x40) fx.commError = 108;
  ClearModeFlags(s);
  if (b1 & 0x01) s.NormalMode = true;
  // The same bit has two meanings, chosen by the SubFamily that the last bus configuration stored.
  if (b1 & 0x02) {
    if (s.SubFamily == 2 || s.SubFamily == 3)
      s.BootloaderUpdateMode = true;
    else
      s.CleanModuleUpdateMode = true;
  }
  if (b1 & 0x04) s.SoftwareUpdateMode = true;
  if (b1 & 0x08) s.DisplayTextMode = true;
  if (b1 & 0x10) s.ParameterMode = true;
  if (b1 & 0x20) s.TestMode = true;
  if (b1 & 0x40) s.MachineLocked = true;
  // Bit 7 qualifies bits 2 and 3, so it has to be decoded after them. 0x84 keeps
  // SoftwareUpdateMode and adds UpdateBlocksDirect, 0x88 replaces DisplayTextMode with
  // ChargerUpdateMode, and 0x80 alone means DriveModuleUpdateMode.
  if (b1 & 0x80) {
    if (s.SoftwareUpdateMode) {
      s.UpdateBlocksDirect = true;
    } else if (s.DisplayTextMode) {
      s.DisplayTextMode = false;
      s.ChargerUpdateMode = true;
    } else {
      s.DriveModuleUpdateMode = true;
    }
  }

  if (familyOf(s) == Family::Stm32Head) {
    const uint8_t b2 = s.StatusByte[2], b3 = s.StatusByte[3], b4 = s.StatusByte[4];
    // B2 carries one nibble of a table per answer: its high half is the position, its low half the
    // value. Positions 0-5 go to table A, 6-11 to B and 12-15 to C, two per entry, the even one in
    // the low half. For 0x95, c is 9, so 5 lands in the high half of StatusNibblesB[1].
    const int c = b2 >> 4;
    auto& table = c <= 5 ? s.StatusNibblesA : (c <= 11 ? s.StatusNibblesB : s.StatusNibblesC);
    uint8_t& entry = table[size_t((c % 6) / 2)];
    if (c % 2 == 0)
      entry = uint8_t((entry & 0xF0) | (b2 & 0x0F));
    else
      entry = uint8_t((entry & 0x0F) | ((b2 & 0x0F) << 4));
    // B3 stores a whole byte with an empty high half, and B4 then fills the high half of its own
    // entry. With 0x37 and 0x32, entry 3 becomes 0x07 and then 0x27; in the reverse order B3 would
    // wipe out the nibble from B4.
    s.StatusNibbleTable[size_t(b3 >> 4)] = b3 & 0x0F;
    uint8_t& e4 = s.StatusNibbleTable[size_t(b4 >> 4)];
    e4 = uint8_t(((b4 & 0x0F) << 4) | (e4 & 0x0F));
  }

  // The tables fill up piece by piece, so they count as valid only from the 50th answer on. The
  // counter stops there and cannot overflow.
  if (!s.StatusTablesValid) {
    ++s.StatusAnswerCount;
    if (s.StatusAnswerCount > 49) s.StatusTablesValid = true;
  }
  return fx;
}

namespace {

void clearStm32Groups(MachineState& s) {
  s.Stm32GroupTX = s.Stm32GroupTXEngine = s.Stm32GroupTXBattery = false;
  s.Stm32GroupQ336T = s.Stm32GroupQ31TU = s.Stm32GroupQ355T = false;
}

void unknownMachine(MachineState& s, DecodeEffects& fx) {
  s.MachineName.clear();
  s.MachineType = -1;
  fx.commError = 105;
}

// A type is accepted only under its own SubFamily: 102 is known under 2 but ends as unknown under
// 3. The name tables are 1-based, hence the offsets one below the first type, such as 150 - 149 =
// 1.
void chooseStm32Machine(MachineState& s, DecodeEffects& fx) {
  clearStm32Groups(s);
  const int t = s.MachineType;
  auto in = [t](std::initializer_list<int> list) {
    for (int v : list)
      if (v == t) return true;
    return false;
  };
  switch (s.SubFamily) {
    case 1:
      if (t >= 150 && t <= 153) {
        s.MachineName = s.Q336TMachineNames[size_t(t - 149)];
        s.Stm32GroupQ336T = true;
        return;
      }
      if (t == 170 || t == 171) {
        s.MachineName = s.Q355TMachineNames[size_t(t - 169)];
        s.Stm32GroupQ355T = true;
        return;
      }
      break;
    case 2:
      if (in({102, 103, 106, 107, 110, 111})) {
        s.MachineName = s.TXMachineNames[size_t(t - 99)];
        s.Stm32GroupTX = s.Stm32GroupTXBattery = true;
        return;
      }
      if (t == 160) {
        s.MachineName = s.Q31TUMachineNames[1];
        s.Stm32GroupQ31TU = true;
        return;
      }
      break;
    case 3:
      if (in({100, 101, 104, 105, 108, 109, 112, 113, 114, 115})) {
        s.MachineName = s.TXMachineNames[size_t(t - 99)];
        s.Stm32GroupTX = s.Stm32GroupTXEngine = true;
        return;
      }
      // Type 99 is stored as 100 and shares its name, but sets neither the engine nor the battery
      // group.
      if (t == 99) {
        s.MachineName = s.TXMachineNames[1];
        s.MachineType = 100;
        s.Stm32GroupTX = true;
        return;
      }
      break;
    default:
      break;
  }
  unknownMachine(s, fx);
}

// Head CPU slot (type 15) of the classic decode: its variant 15 means 0.
void headCpuSlot(MachineState& s, int i) {
  if (s.SlotVariant[size_t(i)] == 15) s.SlotVariant[size_t(i)] = 0;
  // In the per-type tables the head CPU is kept under entry 0, not under its type number 15.
  s.TypePresent[0] = true;
  s.TypeVariant[0] = s.SlotVariant[size_t(i)];
  s.HeadCpuVersion = s.SlotVersion[size_t(i)];
}

// Slot i of a classic bus configuration: module type in the low nibble,
// variant in the high one, version in the byte after. Returns the type.
int readClassicSlot(MachineState& s, const uint8_t* a, int i) {
  // Slots are byte pairs from byte 5 on, so slot 3 is bytes 11 and 12. A type byte of 0x28 means
  // type 8, variant 2.
  const uint8_t t = a[5 + 2 * i];
  const int type = t & 0x0F;
  s.SlotVariant[size_t(i)] = t >> 4;
  s.SlotModuleType[size_t(i)] = uint8_t(type);
  s.SlotVersion[size_t(i)] = a[6 + 2 * i];
  return type;
}

// Takes the variant from the slot tables, so readClassicSlot must have filled slot i first.
void markType(MachineState& s, int type, int i) {
  s.TypePresent[size_t(type)] = true;
  s.TypeVariant[size_t(type)] = s.SlotVariant[size_t(i)];
}

}  // namespace

DecodeEffects decodeBusConfiguration(MachineState& s, const uint8_t* a) {
  DecodeEffects fx;
  s.MachineType = a[25];
  s.FamilyByte = a[26];
  // 0x25 splits into HeadCpuKind 5 and SubFamily 2; chooseStm32Machine relies on the SubFamily
  // being stored by then.
  s.HeadCpuKind = s.FamilyByte & 0x0F;
  s.SubFamily = s.FamilyByte >> 4;

  if (s.HeadCpuKind == 5) {
    setFamily(s, Family::Stm32Head);
    fx.familyLabelChanged = true;
    s.ModuleCount = a[4];
    // The per-type tables describe this configuration only: a module of an
    // earlier machine (its charger, say) must not stay listed.
    s.TypePresent.fill(false);
    s.TypeVariant.fill(0);
    s.TypeVersion.fill(0);
    for (int i = 0; i < 10; ++i) {
      const uint8_t t = a[5 + 2 * i];
      // An empty slot clears only its module type; SlotVariant and SlotVersion keep older values
      // and mean nothing while the type is 0.
      if (t == 0) {
        s.SlotModuleType[size_t(i)] = 0;
        continue;
      }
      // This layout gives the type five bits and the variant three, unlike the classic nibbles:
      // 0x48 is type 8, variant 2. If a type occurs twice, the later slot wins in the per-type
      // tables.
      const uint8_t type = t & 31;
      s.SlotVariant[size_t(i)] = t >> 5;
      s.SlotModuleType[size_t(i)] = type;
      s.SlotVersion[size_t(i)] = a[6 + 2 * i];
      if (type == 5) s.CleanModule1Version = s.SlotVersion[size_t(i)];
      if (type == 6) s.CleanModule2Version = s.SlotVersion[size_t(i)];
      if (type == 8) s.ServiceModuleVersion = s.SlotVersion[size_t(i)];
      // Types above 20 have no place in the per-type tables; the slot keeps them.
      if (type < kSlotCount) {
        s.TypePresent[type] = true;
        s.TypeVariant[type] = s.SlotVariant[size_t(i)];
        s.TypeVersion[type] = s.SlotVersion[size_t(i)];
      }
    }
    chooseStm32Machine(s, fx);
  } else if (s.HeadCpuKind == 0) {
    switch (s.MachineType) {
      case 0: s.MachineName = QStringLiteral("QV/D 305/355 T/I"); break;
      case 1: s.MachineName = QStringLiteral("Q332T"); break;
      case 2: s.MachineName = QStringLiteral("TX318/336 T BAT"); break;
      case 3: s.MachineName = QStringLiteral("Q355T"); break;
      case 50:
        s.MachineName = QStringLiteral("HybridmodulFestadresse-Maschine 1");
        setFamily(s, Family::HybridModule);
        break;
      default: unknownMachine(s, fx); break;
    }
    s.ModuleCount = a[4];
    // The two classic layouts number the modules differently: the clean modules are types 5 and 6
    // here, but 2 and 3 in the other branch. Of the machine types above only 50 sets the family;
    // otherwise the family already stored decides.
    if (familyOf(s) == Family::HybridModule) {
      fx.familyLabelChanged = true;
      // The answer carries ten slots; a larger module count reads no further.
      const int slotCount = std::min<int>(s.ModuleCount, 10);
      for (int i = 0; i < slotCount; ++i) {
        const int type = readClassicSlot(s, a, i);
        switch (type) {
          case 15: headCpuSlot(s, i); break;
          case 1: case 2: case 3: case 4: case 7: case 11: case 12: case 13: markType(s, type, i); break;
          case 8:
            markType(s, type, i);
            s.ServiceModuleVersion = s.SlotVersion[size_t(i)];
            break;
          case 5:
            markType(s, type, i);
            s.CleanModule1Version = s.SlotVersion[size_t(i)];
            break;
          case 6:
            markType(s, type, i);
            s.CleanModule2Version = s.SlotVersion[size_t(i)];
            break;
          default: break;
        }
      }
    } else {
      for (int i = 0; i < 10; ++i) {
        const int type = readClassicSlot(s, a, i);
        switch (type) {
          case 15: headCpuSlot(s, i); break;
          case 1: case 4: case 5: case 6: case 7: case 9: markType(s, type, i); break;
          case 2:
            markType(s, type, i);
            s.CleanModule1Version = s.SlotVersion[size_t(i)];
            break;
          case 3:
            markType(s, type, i);
            s.CleanModule2Version = s.SlotVersion[size_t(i)];
            break;
          case 8:
            markType(s, type, i);
            s.ServiceModuleVersion = s.SlotVersion[size_t(i)];
            fx.versionTexts.push_back(decimalVersionText(s.SlotVersion[size_t(i)]));
            break;
          default: break;
        }
      }
    }
  } else {
    unknownMachine(s, fx);
  }
  // A count of 0, or of 20 and more, marks the configuration as not valid, though the slots
  // decoded above stay filled.
  s.BusConfigValid = s.ModuleCount >= 1 && s.ModuleCount <= 19;
  return fx;
}

DecodeEffects decodeNodeTable(MachineState& s, const uint8_t* a) {
  DecodeEffects fx;
  s.CompactIsMervo = false;
  s.CompactIsStm32Kompakt = false;
  fx.familyLabelChanged = true;
  // Read before setFamily overwrites it; the two CompactIs flags are what remains of a Mervo or
  // Stm32Compact family once it has become Compact.
  const Family family = familyOf(s);
  // Bit 7 in the first node address marks a hybrid controller. Without it, a family other than
  // Compact or Mervo is kept from becoming Hybrid only while ConnectRunning is set.
  if ((a[5] & 0x80) || (!s.ConnectRunning && family != Family::Compact && family != Family::Mervo)) {
    setFamily(s, Family::Hybrid);
  } else {
    if (family == Family::Mervo) s.CompactIsMervo = true;
    if (family == Family::Stm32Compact) s.CompactIsStm32Kompakt = true;
    setFamily(s, Family::Compact);
  }

  if (familyOf(s) == Family::Compact) {
    s.NodeAddress[0] = a[5];
    if (s.NodeAddress[0] == 1) {
      s.CompactProtocol = true;
      s.ControllerNode = 1;
      s.NodeCount = 0;
      for (int i = 0; i < 3; ++i) {
        // Entries are four bytes each: address, module type, variant, version. The second and
        // third are read only if the first, stored in round 0, has variant 12.
        if (i > 0 && s.NodeVariant[0] != 12) break;
        s.NodeAddress[size_t(i)] = a[5 + 4 * i];
        // The count follows the last address that is not 0, gaps included: addresses 1, 0, 3 give
        // a NodeCount of 3.
        if (s.NodeAddress[size_t(i)] != 0) s.NodeCount = uint8_t(i + 1);
        s.NodeModuleType[size_t(i)] = a[6 + 4 * i];
        s.NodeVariant[size_t(i)] = a[7 + 4 * i];
        s.NodeVersion[size_t(i)] = a[8 + 4 * i];
      }
    }
    // Bytes 23 and 24 lie behind the three entries read above; a version byte of 0 adds no text.
    if (a[24] != 0) fx.versionTexts.push_back(nodeTableVersionText(a[24], a[23] != 0));
  } else {
    s.CompactProtocol = true;
    for (int i = 0; i < kNodeEntries; ++i) {
      // Hybrid entries must follow each other without a gap, as the first address other than 128
      // ends the table: 128, 128, 0, 128 gives a NodeCount of 2.
      if (a[5 + 4 * i] != 128) break;
      s.NodeAddress[size_t(i)] = 128;
      s.ControllerNode = 128;
      s.HybridNodeMarks[size_t(i)] = 128;
      s.NodeCount = uint8_t(i + 1);
      s.NodeModuleType[size_t(i)] = a[6 + 4 * i];
      s.NodeVariant[size_t(i)] = a[7 + 4 * i];
      s.NodeVersion[size_t(i)] = a[8 + 4 * i];
    }
  }
  return fx;
}

}  // namespace engine
