/*
 * Translates captured bus bytes into grid rows with a readable meaning and checks them against the
 * stop triggers. In the record modes, setUpRecordGrid() writes the fixed columns and decodeRing()
 * then walks the ring in six-byte records, where the first byte settles sender and module for the
 * bytes after it. In ZELK mode, setUpZelkGrid() and drawZelkPass() do the same job from a tag
 * stored beside each byte. Both ways note the first hit in Buspointer[1], a count in
 * Buspointer[3], and tell the caller whether something was hit.
 */
#include "busmonitor/record_decoders.h"

namespace busmon {

const std::array<const char*, 6> kRoleNames = {"Modul", "Kommando", "Adresse", "Byte1", "Byte2", "CS"};

// The order decides when several conditions hold: the compact protocol wins over the controller
// family, and the family wins over ZELK mode.
Decoder chooseDecoder(bool compactProtocol, int controllerFamily, bool zelkMode) {
  if (compactProtocol) return Decoder::Compact;
  if (controllerFamily == engine::familyNumber(engine::Family::HybridModule)) return Decoder::HybridModule;
  if (zelkMode) return Decoder::Zelk;
  return Decoder::Default;
}

// Writes what stays the same between passes: offsets, role names and headings. decodeByte() does
// not fill columns 0 and 1, so this has to run before decodeRing().
void setUpRecordGrid(Decoder d, Grid& g, Controls& c) {
  if (d == Decoder::HybridModule) c.triggerCaption[4] = QStringLiteral("Stop nach Parameter lesen");
  g.align = {Align::Left, Align::Left, Align::Centre, Align::Centre, Align::Design, Align::Design, Align::Design};
  // A 0 leaves the width to the window, which then takes its design width.
  g.width = {0, 0, 0, 400, 950, 2000, 1200};
  g.text(0, 0) = QStringLiteral("offset");
  g.text(0, 1) = QStringLiteral("common");
  g.text(0, 2) = QStringLiteral("Busprotokoll");
  g.text(0, 3).clear();
  g.text(0, 4) = QStringLiteral("Quelle");
  for (int i = 0; i < kRingBytes; ++i) {
    const int row = i + 1;
    g.text(row, 1) = QString::fromLatin1(kRoleNames[size_t(i % 6)]);
    g.text(row, 0) = QString::number(i);
    // Marks the first row of each record: bytes 0, 6, 12 and so on, which are grid rows 1, 7 and
    // 13.
    if (i % 6 == 0)
      for (int col = 0; col < 3; ++col) g.setColour(row, col, kGrey);
    // Also wipes the silver that a trigger hit left in this column.
    g.setColour(row, 5, kWhite);
  }
}

// An empty result has two meanings, told apart by named. With true, the family is known and the
// caller writes even an empty name; with false, the caller leaves the cell as it is.
QString defaultModuleName(const BusConfig& bus, int n, bool* named) {
  *named = false;
  if (bus.family == engine::familyNumber(engine::Family::Classic)) {
    if (n == 0) return {};
    *named = true;
    static const char* const kNames[] = {"",          "Fahrmodul",    "Cleanmodul1", "Cleanmodul2",
                                         "Hubmodul1", "Hubmodul2",    "Zubehörmodul", "Lademodul",
                                         "Servicemodul", "Fahrmodul-2"};
    // This family looks up module n in slot n - 1, so n = 0 has to be turned away first. The other
    // family below uses slot n directly.
    const int t = bus.slotType(n - 1);
    return t >= 1 && t <= 9 ? QString::fromUtf8(kNames[t]) : QString();
  }
  if (bus.family == engine::familyNumber(engine::Family::Stm32Head) && bus.subFamily >= 1 && bus.subFamily <= 3) {
    *named = true;
    static const char* const kLine[3][13] = {
        {"", "", "Servicemodul", "Fahrmodul-1", "Fahrmodul-2", "Cleanmodul-1", "Cleanmodul-2", "Hubmodul-1",
         "Hubmodul-2", "Hubmodul-3", "Zubehörmodul", "", "Lademodul"},
        {"", "Kopf-CPU", "Servicemodul", "DXR-Fahrmodul", "DXR-Cleanmodul", "DXR-Hubmodul", "Hubmodul-ext",
         "Lademodul", "", "", "", "", ""},
        {"", "Kopf-CPU", "Servicemodul", "Powermodul", "Cleanmodul", "Hubmodul", "", "", "", "", "", "", ""},
    };
    // The sub-family picks the row and the slot type the column: sub-family 1 with type 5 gives
    // "Cleanmodul-1". Types outside 0 to 12 give an empty name.
    const int t = bus.slotType(n);
    return t >= 0 && t <= 12 ? QString::fromUtf8(kLine[bus.subFamily - 1][t]) : QString();
  }
  return {};
}

QString hybridModuleName(int n) {
  static const char* const kNames[] = {"Hybridmodul-1", "Lademodul",    "Hybridmodul-2", "Lademodul-2",
                                       "Fahrmodul",     "Cleanmodul1",  "Fahrmodul-2",   "Cleanmodul2",
                                       "Hubmodul1",     "Hubmodul2",    "Zubehörmodul",  "Zubehörmodul-2"};
  if (n == 100) return QStringLiteral("Servicemodul");
  // The table starts at number 128, so 128 is "Hybridmodul-1" and 139 is "Zubehörmodul-2".
  if (n >= 128 && n <= 139) return QString::fromUtf8(kNames[n - 128]);
  return {};
}

namespace {

QString commandText(int c) {
  switch (c) {
    case 1: return QStringLiteral("Lesen");
    case 2: return QStringLiteral("Schreiben 16-Bit");
    case 3: return QStringLiteral("Adressierung");
    case 5: return QStringLiteral("Schreiben 8-Bit");
    default: return {};
  }
}

QString commandWordText(int v) {
  switch (v) {
    case 1: return QStringLiteral("Shutdown");
    case 2: return QStringLiteral("Servicemodus");
    case 4: return QStringLiteral("Selbsttest");
    case 8: return QStringLiteral("Restart");
    case 16: return QStringLiteral("Kommunikationstimeout inaktiv");
    default: return {};
  }
}

// toInt() returns 0 for an empty text, so a cleared counter goes to 1 on the first call.
void addOne(QString& counter) { counter = QString::number(counter.toInt() + 1); }

// Works through one ring. fromHeadCpu is set by the first byte of a record and read at its later
// bytes, so the bytes must be fed in ascending order.
struct RecordDecoder {
  Decoder d;
  const BusConfig& bus;
  uint8_t* ring;
  Grid& g;
  Controls& c;
  TriggerHits hits;
  bool fromHeadCpu = false;

  // Marks a hit if the user has ticked this trigger. Buspointer[1] is written only while empty and
  // so keeps the first hit as the start of its record: byte 8 gives 8 - 2 = 6. The count in
  // Buspointer[3] grows only for records from the head CPU, but fired is set for both senders.
  void fire(int trigger, int i) {
    if (!c.StopTrigger[size_t(trigger)]) return;
    g.setColour(i + 1, 5, kSilver);
    if (c.Buspointer[1].isEmpty()) c.Buspointer[1] = QString::number(i - i % 6);
    if (fromHeadCpu) addOne(c.Buspointer[3]);
    hits.fired = true;
  }

  // Called for the fifth byte of a record, so i - 4 is its start. The count is set to 1 along with
  // the first hit and is not raised here afterwards.
  void headCpuError(int i) {
    g.text(i + 1, 5) = QStringLiteral("Kopf CPU Fehler");
    if (c.Buspointer[1].isEmpty()) {
      c.Buspointer[1] = QString::number(i - 4);
      c.Buspointer[3] = QStringLiteral("1");
    }
    hits.fired = true;
  }

  // Finds the sender from the value range of the first byte and takes the sender's mark off in the
  // ring itself. The later bytes of the record compare against this bare module number.
  void moduleByte(int i) {
    const int row = i + 1;
    const int b = ring[i];
    QString& meaning = g.text(row, 5);
    auto source = [&](const char* text, uint32_t colour, bool head) {
      g.text(row, 4) = QString::fromLatin1(text);
      g.setColour(row, 2, colour);
      fromHeadCpu = head;
    };
    switch (d) {
      case Decoder::Compact:
        // From 192 to 254 the head side is sending and 192 is subtracted, so 200 becomes module 8.
        // 255 is the broadcast value and stays.
        if (b < 192 || b == 255) {
          source("Servmodul:", kGreen, false);
          if (b == 255) meaning = QStringLiteral("Broadcast");
        } else {
          source("Single:", kRed, true);
          ring[i] = uint8_t(b - 192);
        }
        return;
      case Decoder::HybridModule: {
        int n = b;
        if (b < 192) {
          source("Modul:", kRed, false);
        } else {
          source("Kopf-CPU:", kGreen, true);
          // Two ranges are folded back onto the numbers hybridModuleName() knows: 192 - 64 = 128
          // is "Hybridmodul-1" and 228 - 128 = 100 is "Servicemodul". 255 is in neither and stays
          // the broadcast value.
          if (b <= 227) n = b - 64;
          else if (b <= 254) n = b - 128;
          ring[i] = uint8_t(n);
        }
        if (n == 255) {
          meaning = QStringLiteral("Broadcast");
        } else if (const QString name = hybridModuleName(n); !name.isEmpty()) {
          meaning = name;
        }
        return;
      }
      default: {
        if (b < 129) {
          source("Modul:", kRed, false);
        } else {
          source("Kopf-CPU:", kGreen, true);
          // 130 becomes module 2. 255 is kept whole and is then caught by the broadcast test
          // below.
          if (b != 255) ring[i] = uint8_t(b - 128);
        }
        const int n = ring[i];
        if (n >= 11) {
          meaning = QStringLiteral("Broadcast");
        } else {
          bool named = false;
          const QString name = defaultModuleName(bus, n, &named);
          if (named) meaning = name;
        }
        return;
      }
    }
  }

  // The meaning of an address depends on the command byte before it, and some triggers depend on
  // the module number too, which moduleByte() has already stripped. Special addresses are tested
  // before the ranges that contain them.
  void addressByte(int i, int start) {
    QString& meaning = g.text(i + 1, 5);
    const int a = ring[i];
    const int cmd = ring[start + 1];
    const int n = ring[start];
    if (cmd == 1) {
      if (a == 0) {
        meaning = QStringLiteral("Status-Wort");
      } else if (a == 4) {
        meaning = QStringLiteral("Fehler-Byte");
        fire(0, i);
      } else if (a == 5) {
        meaning = QStringLiteral("Warnungs-Byte");
        fire(1, i);
      } else if (a < 16) {
        meaning = QStringLiteral("Globaladresse:") + QString::number(a);
      } else if (a == 48) {
        meaning = QStringLiteral("Modul-CRC");
      } else {
        // Addresses from 16 up are shown relative to 16, so 40 reads "Offsetadresse:24". 48 never
        // gets here for a read, as it is taken above.
        meaning = QStringLiteral("Offsetadresse:") + QString::number(a - 16);
        if (d == Decoder::HybridModule) {
          fire(4, i);
        } else if (d == Decoder::Default && a >= 49 && a <= 115) {
          const int t = bus.slotType(n);
          if (t == 5 || t == 6) fire(4, i);
        }
      }
    } else if (cmd == 2 || cmd == 5) {
      if (a == 2) {
        meaning = QStringLiteral("Kommando-Wort");
        fire(2, i);
      } else if (a == 6) {
        meaning = QStringLiteral("Zeitstempel");
        if (d != Decoder::HybridModule) fire(4, i);
      } else if (a < 16) {
        meaning = QStringLiteral("Globaladresse:") + QString::number(a);
      } else {
        meaning = QStringLiteral("Offsetadresse:") + QString::number(a - 16);
        fire(3, i);
      }
    } else if (cmd == 3) {
      meaning = a == 255 ? QStringLiteral("Adresse rücksetzen") : QString();
    } else {
      meaning.clear();
    }
  }

  void decodeByte(int i) {
    const int row = i + 1;
    const int start = i - i % 6;
    g.text(row, 3).clear();
    QString& meaning = g.text(row, 5);
    switch (i % 6) {
      case 0:
        moduleByte(i);
        break;
      case 1: {
        const QString t = commandText(ring[i]);
        // The default decoder also writes an empty text for an unknown command; the others leave
        // the text already in the cell.
        if (!t.isEmpty() || d == Decoder::Default) meaning = t;
        break;
      }
      case 2:
        addressByte(i, start);
        break;
      case 3: {
        const int cmd = ring[start + 1], a = ring[start + 2], m = ring[start];
        const bool word = cmd == 2 && a == 2;
        const bool addressing = cmd == 3 && m != 255;
        if (word) meaning = commandWordText(ring[i]);
        if (addressing) meaning = QStringLiteral("Modulvariante|Modultyp");
        if (!word && !addressing && d == Decoder::HybridModule) meaning.clear();
        break;
      }
      case 4: {
        const int cmd = ring[start + 1], m = ring[start], byte1 = ring[start + 3], b = ring[i];
        meaning = cmd == 3 && m != 255 ? QStringLiteral("Version") : QString();
        // True when the two top bits of the byte before and the lowest bit of this one are set and
        // trigger 5 is ticked. 0xC1 followed by 0x03 passes, 0x80 followed by 0x03 does not.
        const bool errorBits = (byte1 & 0xC0) == 0xC0 && (b & 1) && c.StopTrigger[5];
        if (d == Decoder::Default && m <= 9) {
          if (m == 0) meaning = QStringLiteral("BUS-SPY Fehler");
          else if (fromHeadCpu && bus.slotType(m - 1) == 8 && errorBits) headCpuError(i);
        } else if (d == Decoder::HybridModule && m != 255 && fromHeadCpu && m == 100 && errorBits) {
          headCpuError(i);
        }
        break;
      }
      default:
        meaning = QStringLiteral("CRC");
        break;
    }
    // Written last because moduleByte() may have changed the ring: a raw 130 in the default
    // decoder is shown as 2.
    g.text(row, 2) = hexByte(ring[i]);
  }
};

}  // namespace

TriggerHits decodeRing(Decoder d, const BusConfig& bus, uint8_t* ring, uint8_t* copy, Grid& g, Controls& c) {
  RecordDecoder r{d, bus, ring, g, c, {}};
  for (int i = 0; i < kRingBytes; ++i) {
    // The copy has to be taken before decodeByte(), which may strip the sender's mark from the
    // ring. Only the copy keeps the bytes as captured. Both buffers must hold kRingBytes.
    copy[i] = ring[i];
    r.decodeByte(i);
  }
  return r.hits;
}

// ---- ZELK mode ----------------------------------------------------------------

const ZelkTag* zelkTag(int tag) {
  // Tags of the sending side are those of the receiving side plus 100: 5 and 105 are both the mark
  // byte. A tag not listed gives null.
  static const ZelkTag kTags[] = {
      {0, "", ""},
      {1, "E", "Startbyte-Empfänger"},
      {2, "E", "Adressbyte"},
      {3, "E", "Länge-low"},
      {4, "E", "Länge-high"},
      {5, "E", "Markbyte"},
      {10, "E", "CRC-low"},
      {11, "E", "CRC-high"},
      {12, "E", "Endebyte"},
      {20, "E", "Daten"},
      {101, "S", "Startbyte-Sender"},
      {102, "S", "Adressbyte"},
      {103, "S", "Länge-low"},
      {104, "S", "Länge-high"},
      {105, "S", "Markbyte"},
      {110, "S", "CRC-low"},
      {111, "S", "CRC-high"},
      {112, "S", "Endebyte"},
      {120, "S", "Daten"},
  };
  for (const ZelkTag& t : kTags)
    if (t.tag == tag) return &t;
  return nullptr;
}

void setUpZelkGrid(Grid& g, Controls& c) {
  c.triggerCaption[0] = QStringLiteral("Stop bei Empfangs-Markbyte");
  c.triggerCaption[5] = QStringLiteral("Stop bei Sende-Markbyte");
  c.triggerCaption[4] = QStringLiteral("Stop nach Parameter lesen");
  // Leaves check boxes 0, 5 and 6 in view; the first two are the ones drawZelkPass() tests.
  for (int i = 1; i <= 4; ++i) c.triggerVisible[size_t(i)] = false;
  c.stopValueVisible = {true, true};
  c.stop_value = {QStringLiteral("0"), QStringLiteral("0")};
  g.align = {Align::Left, Align::Centre, Align::Left, Align::Centre, Align::Left, Align::Design, Align::Design};
  g.width = {0, 2000, 1200, 1200, 3000, 400, 400};
  const char* const headers[] = {"offset", "Sender(S)/Empfänger(E)", "Bus-Spy/hex", "Bus-Spy/dez", "Beschreibung"};
  for (int col = 0; col < 5; ++col) g.text(0, col) = QString::fromUtf8(headers[col]);
}

// Redraws the whole grid for one pass. Buspointer[3] starts afresh, but Buspointer[1] is not
// cleared here, so an entry from before the call also makes the result true.
bool drawZelkPass(const uint8_t* bytes, const uint8_t* tags, int posStart, uint32_t counterA, uint32_t counterB,
                  Grid& g, Controls& c) {
  c.Buspointer[0] = QString::number(posStart);
  c.Buspointer[2] = QString::number(counterB) + QLatin1Char('/') + QString::number(counterA);
  c.Buspointer[3].clear();
  long values[2] = {0, 0};
  // The stop values are read once for the pass. A text that is not a whole number cannot match,
  // even with its check box ticked.
  const bool numeric[2] = {isWholeNumber(c.stop_value[0], &values[0]), isWholeNumber(c.stop_value[1], &values[1])};
  for (int i = 0; i < kRingBytes; ++i) {
    const int row = i + 1;
    const int d = bytes[i];
    g.text(row, 0) = QString::number(i);
    g.text(row, 2) = QStringLiteral("0x") + hexByte(d);
    g.text(row, 3) = QString::number(d);
    for (int col = 2; col <= 4; ++col) g.setColour(row, col, kWhite);
    const int tag = tags[i];
    // For an unknown tag, columns 1 and 4 keep what they showed before.
    if (const ZelkTag* t = zelkTag(tag)) {
      g.text(row, 1) = QString::fromLatin1(t->side);
      g.setColour(row, 1, tag == 0 ? kWhite : tag < 100 ? kYellow : kGreen);
      g.text(row, 4) = QString::fromUtf8(t->field);
    }
    // Only mark bytes are compared: tag 5 uses check box 0 and stop value 0, tag 105 uses check
    // box 5 and stop value 1.
    const int side = tag == 5 ? 0 : tag == 105 ? 1 : -1;
    if (side < 0) continue;
    const int box = side == 0 ? 0 : 5;
    if (c.StopTrigger[size_t(box)] && numeric[side] && values[side] == d) {
      for (int col = 2; col <= 4; ++col) g.setColour(row, col, kSilver);
      // Only the first match is noted, two bytes ahead of the mark byte: a match at 40 writes 38.
      // The count below takes in each match of the pass.
      if (c.Buspointer[1].isEmpty()) c.Buspointer[1] = QString::number(i - 2);
      addOne(c.Buspointer[3]);
    }
  }
  return !c.Buspointer[1].isEmpty();
}

}  // namespace busmon
