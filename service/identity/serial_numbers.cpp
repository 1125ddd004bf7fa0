/*
 * Converts material and serial numbers between text and controller bytes, and runs the reading and
 * writing behind the entry window. Activation picks a path from the controller family, CAN mode
 * and node, then reads the current numbers either as text fields or in the Mervo form. Setters
 * recompute whether applying is allowed, and apply() checks this again before it writes the ticked
 * numbers. Every read and write waits for its job, so the host is notified beforehand to show the
 * interim state. The write steps share the engine's CommFailed flag, which also decides the final
 * status.
 */
#include "identity/serial_numbers.h"

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

#include <algorithm>

namespace identity {

bool isComplete(const QString& text) {
  // std::all_of is true for an empty range, so empty text needs its own answer.
  if (text.isEmpty()) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-');
  });
}

QString fieldText(const uint8_t* bytes, size_t count) {
  QString s;
  // A field without a NUL ends at count.
  for (size_t i = 0; i < count && bytes[i] != 0; ++i) s += QChar(char16_t(bytes[i]));
  qsizetype first = 0;
  while (first < s.size() && s[first] == QLatin1Char(' ')) ++first;
  return s.mid(first);
}

std::array<uint8_t, 3> mervoSerialBytes(uint32_t v) {
  // 666666 is 0x0A2C2A and becomes 0x2A, 0x2C, 0x0A.
  return {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF), uint8_t((v >> 16) & 0xFF)};
}

// The mask keeps 20 bits, so the largest result is 1048575 and every six-digit number fits.
uint32_t mervoSerialValue(const uint8_t* b) { return b[0] + 256u * b[1] + 65536u * (b[2] & 0x0Fu); }

namespace {
std::vector<int> digitsOf(const QString& text) {
  std::vector<int> d;
  for (QChar c : text)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) d.push_back(c.unicode() - '0');
  return d;
}
}  // namespace

std::array<uint8_t, 4> mervoMaterialBytes(const QString& text) {
  std::vector<int> d = digitsOf(text);
  // Pads with zeros on the right or cuts to eight, so the indexes below always exist.
  // "1.234-567.8" becomes 0x12, 0x34, 0x56, 0x78.
  d.resize(8, 0);
  return {uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5]),
          uint8_t(d[6] * 16 + d[7])};
}

QString mervoMaterialText(const uint8_t* b) {
  uint64_t v = 0;
  // Each byte adds two decimal places: 0x12 counts as 12. Four bytes of 0xFF count 165 each and
  // give 166666665, shown as "1.666-666.6".
  for (int k = 0; k < 4; ++k) v = v * 100 + uint64_t((b[k] >> 4) * 10 + (b[k] & 0x0F));
  // Nibbles above 9 can make the value longer than eight digits: its first eight are shown.
  const QString s = QStringLiteral("%1").arg(v, 8, 10, QLatin1Char('0')).left(8);
  return s.left(1) + QLatin1Char('.') + s.mid(1, 3) + QLatin1Char('-') + s.mid(4, 3) + QLatin1Char('.') + s.mid(7, 1);
}

NumberPath numberPath(int family, bool canMode, int node) {
  // In CAN mode a Mervo uses the text fields, still at its own node.
  if (family == engine::familyNumber(engine::Family::Mervo)) return {!canMode, node, node};
  // This family is read at the node but written through module 1.
  if (family == engine::familyNumber(engine::Family::Stm32Compact)) return {false, node, 1};
  return {false, 1, 1};
}

// Can return null; activate() and apply() check that before they call the helpers that dereference
// it.
engine::CommEngine* SerialNumberEntry::eng() const { return engine_ ? engine_ : engine::programEngine(); }

void SerialNumberEntry::updateEnabled() {
  // The text of an unticked entry does not matter: a complete serial number can be applied while
  // the material mask is still blank.
  enabled_ = (tickMat_ || tickSer_) && (!tickMat_ || isComplete(matText_)) && (!tickSer_ || isComplete(serText_));
}

void SerialNumberEntry::setMaterialText(const QString& t) {
  matText_ = t;
  updateEnabled();
  host_.changed();
}
void SerialNumberEntry::setSerialText(const QString& t) {
  serText_ = t;
  updateEnabled();
  host_.changed();
}
void SerialNumberEntry::tickMaterial(bool on) {
  tickMat_ = on;
  updateEnabled();
  host_.changed();
}
void SerialNumberEntry::tickSerial(bool on) {
  tickSer_ = on;
  updateEnabled();
  host_.changed();
}

void SerialNumberEntry::activate() {
  svc::machineState().AbortFormJob = false;
  status_.clear();
  statusColour_ = kStatusGrey;
  enabled_ = false;
  host_.changed();
  const engine::MachineState& s = svc::machineState();
  // The numbers shown before stay in place, and the host already knows the cleared status.
  if (s.OfflineTestMode || !eng()) return;
  const NumberPath p = numberPath(s.ControllerFamily, s.CanMode, s.ControllerNode);
  if (p.mervo) readMervo(p);
  else readFields(p);
  host_.changed();
}

void SerialNumberEntry::readFields(const NumberPath& p) {
  engine::CommEngine& e = *eng();
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  struct Field {
    int address, length;
    QString* shown;
  };
  for (const Field& f : {Field{kMaterialField, 11, &matCurrent_}, Field{kSerialField, 6, &serCurrent_}}) {
    const engine::ReadResult got =
        engine::readBlock(e, engine::Job::Read16, uint8_t(p.readModule), f.address, int16_t(f.length), o);
    // A failed read ends the sequence, so this number and any after it keep their previous text.
    if (!got.ok()) return;
    *f.shown = QLatin1Char('(') + fieldText(got.data.data(), got.data.size()) + QLatin1Char(')');
    host_.changed();
  }
}

void SerialNumberEntry::readMervo(const NumberPath& p) {
  engine::CommEngine& e = *eng();
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  const engine::ReadResult serial =
      engine::readBlock(e, engine::Job::Read8, uint8_t(p.readModule), kMervoSerialAddress, 4, o);
  if (!serial.ok()) return;
  serCurrent_ = QStringLiteral("(%1)").arg(mervoSerialValue(serial.data.data()));
  host_.changed();
  const engine::ReadResult material =
      engine::readBlock(e, engine::Job::Read8, uint8_t(p.readModule), kMervoMaterialAddress, 4, o);
  if (!material.ok()) return;
  // activate() sends the notification for this last change.
  matCurrent_ = QLatin1Char('(') + mervoMaterialText(material.data.data()) + QLatin1Char(')');
}

bool SerialNumberEntry::writeField(int address, const QString& text, int module) {
  engine::CommEngine& e = *eng();
  engine::RequestInterface& r = e.req();
  const QByteArray bytes = text.toLatin1();
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  // The span only points into bytes, which must therefore outlive the write. Its length is that of
  // the text, with no closing NUL.
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  const bool done = engine::writeBlock(e, engine::Job::Write16, uint8_t(module), address, data, o).ok();
  // The result is already held in done when the flag is reset.
  r.WriteDone = false;
  return done;
}

bool SerialNumberEntry::writeMervo(int address, const std::vector<uint8_t>& bytes, int module) {
  engine::CommEngine& e = *eng();
  engine::RequestInterface& r = e.req();
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  const bool done = engine::writeBlock(e, engine::Job::Write8, uint8_t(module), address, bytes, o).ok();
  r.WriteDone = false;
  return done;
}

void SerialNumberEntry::finish() {
  engine::CommEngine* e = eng();
  // apply() ignores the results of the single writes, so this flag alone selects text 15 or 14.
  const bool failed = e && e->req().CommFailed == 1;
  status_ = host_.text(13, failed ? 15 : 14);
  statusColour_ = failed ? kStatusSalmon : kStatusGrey;
  enabled_ = false;
  // With both ticks gone, a further write needs a new tick; the entered texts remain.
  tickMat_ = tickSer_ = false;
}

void SerialNumberEntry::apply() {
  // The button is disabled unless the ticked entries are complete; a call
  // past it writes nothing either.
  updateEnabled();
  if (!enabled_) return;
  const engine::MachineState& s = svc::machineState();
  // Nothing is sent here; the entry ends in the same state that finish() leaves after success.
  if (s.OfflineTestMode || !eng()) {
    enabled_ = false;
    tickMat_ = tickSer_ = false;
    status_ = host_.text(13, 14);
    statusColour_ = kStatusGrey;
    host_.changed();
    return;
  }
  const NumberPath p = numberPath(s.ControllerFamily, s.CanMode, s.ControllerNode);
  status_ = host_.text(13, 13);
  statusColour_ = kStatusLightGreen;
  host_.changed();
  // Copied because events handled during the waits may change the ticks.
  const bool mat = tickMat_, ser = tickSer_;
  if (p.mervo) {
    // The procedure runs before the first parameter write, and only if parameter mode is not
    // already on.
    if (!s.ParameterMode) host_.callProcedure(svc::ProcedureId::ParamodeOnMervo);
    if (ser) {
      const auto b = mervoSerialBytes(serText_.toUInt());
      writeMervo(kMervoSerialAddress, {b.begin(), b.end()}, p.writeModule);
    }
    // After a failed serial write the material is left out, and finish() still finds the flag set.
    if (mat && eng()->req().CommFailed != 1) {
      const auto b = mervoMaterialBytes(matText_);
      writeMervo(kMervoMaterialAddress, {b.begin(), b.end()}, p.writeModule);
    }
    finish();
    host_.changed();
    // Called on the Mervo path only, once the final status has been shown.
    host_.endServiceFunction();
  } else {
    // Text fields go material first, the reverse of the Mervo order.
    if (mat) writeField(kMaterialField, matText_, p.writeModule);
    if (ser && eng()->req().CommFailed != 1) writeField(kSerialField, serText_, p.writeModule);
    finish();
  }
  host_.changed();
}

}  // namespace identity
