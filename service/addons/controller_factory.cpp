/*
 * Moves the factory parameter image of one controller between files, the buffers in
 * parameterData() and the machine. activate() has to accept the machine first, because the type it
 * stores decides the folder, the image length and the write segments. command() then runs one
 * flow: it asks for an archive folder if needed, enters parameter mode, loads and writes or reads
 * and archives, and leaves the mode again. Transfers pass through job(), which fills the engine's
 * request fields and waits for the job chain. A cancel reaches the running flow through
 * AbortFactoryParameters in the machine state.
 */
#include "addons/controller_factory.h"

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "engine/machine_state.h"
#include "engine/telegram.h"
#include "parameters/parameter_blocks.h"
#include "parameters/parameter_files.h"
#include "parameters/parameter_list_files.h"
#include "machines/machine_types.h"

#include <QFile>

#include <algorithm>

namespace addons {

using engine::Job;

namespace {

struct ModelRow {
  ControllerKind kind;
  int type;
  const char* folder;
  const char* suffix;
};
// Kind and type together form the key. Each folder ends in a backslash because paths are built by
// plain appending.
constexpr ModelRow kModels[] = {
    {ControllerKind::Hybrid, 10, "hybrid\\q29t\\", "q29t"},
    {ControllerKind::Hybrid, 11, "hybrid\\tx29_17\\", "tx2917"},
    {ControllerKind::Hybrid, 12, "hybrid\\tx29_17TBpadv\\", "tx2917TBpadv"},
    {ControllerKind::Kompakt, 20, "kompakt\\qv12_09\\", "qv1209"},
    {ControllerKind::Kompakt, 21, "kompakt\\qv14_12\\", "qv1412"},
    {ControllerKind::Mervo, 30, "mervo\\q12s\\", "q12s"},
    {ControllerKind::Mervo, 31, "mervo\\q12n\\", "q12n"},
    {ControllerKind::Mervo, 32, "mervo\\q17n\\", "q17n"},
    {ControllerKind::Mervo, 33, "mervo\\q21t\\", "q21t"},
    {ControllerKind::Mervo, 34, "mervo\\q26n\\", "q26n"},
    {ControllerKind::Mervo, 35, "mervo\\q318n\\", "q318n"},
    {ControllerKind::Stm32Kompakt, 40, "Kompakt_STM32\\q14_08s\\", "q1408s"},
};

constexpr int kChargerNode = 2;
constexpr int kChargerBytes = 32;
// Image byte 0 lies at this controller address, so address 50 is image byte 34.
constexpr int kImageAddress = 16;

QString joinWords(const QString& a, const QString& b) { return a + QLatin1Char(' ') + b; }

}  // namespace

svc::WindowId controllerWindow(ControllerKind kind) {
  switch (kind) {
    case ControllerKind::Hybrid: return svc::WindowId::hybridWerkparameter;
    case ControllerKind::Kompakt: return svc::WindowId::kompaktWerkparameter;
    case ControllerKind::Mervo: return svc::WindowId::mervoWerkparameter;
    case ControllerKind::Stm32Kompakt: return svc::WindowId::STM32_Kompakt_Werkparameter;
  }
  return svc::WindowId::hybridWerkparameter;
}

// The range tests depend on the numeric order of the machine type constants: a new type numbered
// between the two ends is accepted without a change here.
bool controllerAccepts(ControllerKind kind, int t) {
  switch (kind) {
    case ControllerKind::Hybrid: return t >= machines::kQ29T && t <= machines::kTx29_17TBpAdv;
    case ControllerKind::Kompakt: return t == machines::kQv12_09 || t == machines::kQv14_12;
    case ControllerKind::Mervo: return t >= machines::kQ12S && t <= machines::kQ318N;
    case ControllerKind::Stm32Kompakt: return t == machines::kQv14_08S || t == 41;
  }
  return false;
}

std::optional<ControllerModel> controllerModel(ControllerKind kind, int machineType) {
  for (const ModelRow& r : kModels)
    if (r.kind == kind && r.type == machineType)
      return ControllerModel{QString::fromLatin1(r.folder), QString::fromLatin1(r.suffix)};
  return std::nullopt;
}

std::optional<ControllerModel> mervoChargerModel(int machineType) {
  if (machineType != machines::kQ318N) return std::nullopt;
  return ControllerModel{QStringLiteral("mervo\\q318n\\"), QStringLiteral("lad")};
}

int controllerImageBytes(ControllerKind kind, int machineType) {
  // Without this check an unknown type would fall into the default below and get 128 bytes; 0
  // makes the loads and transfers give up early.
  if (!controllerModel(kind, machineType)) return 0;
  switch (kind) {
    // Two bytes per word: with the 78 words that activate() sets this gives 156.
    case ControllerKind::Hybrid: return 2 * parameters::parameterData().HybridWordCount;
    case ControllerKind::Kompakt: return machineType == machines::kQv12_09 ? 32 : 42;
    default: return 128;
  }
}

// Addresses between the segments are never sent: 20 and 21 are left out, except that type Q21T
// also writes 20. A segment must stay inside the 128-byte image, since job() copies without a
// bounds check; the CAN segment ends at address 142, which is image byte 126.
std::vector<WriteSegment> mervoSegments(int machineType, bool canMode) {
  std::vector<WriteSegment> out{{16, machineType == machines::kQ21T ? 5 : 4}, {22, 26}, {50, 61}};
  if (canMode) out.push_back({110, 33});
  return out;
}

// ---- the window ---------------------------------------------------------------------------

ControllerFactory::ControllerFactory(ControllerKind kind, engine::CommEngine& engine, ControllerFactoryHost& host)
    : FactoryDisplay(host), kind_(kind), engine_(engine), host_(host) {}

bool ControllerFactory::activate(bool& messageHidden) {
  // Testing formActivated_ too lets a first activation run in full even if messageHidden is
  // already set.
  if (formActivated_ && messageHidden) {
    messageHidden = false;
    return true;
  }
  formActivated_ = true;
  engine::MachineState& st = engine_.state();
  // abbruch() leaves this flag set, also when it lets the window close, so it has to be cleared
  // before a new flow tests it.
  st.AbortFactoryParameters = false;
  parameters::ParameterData& data = parameters::parameterData();
  // Must be set before an image length is asked for, because the hybrid length is computed from
  // it.
  if (kind_ == ControllerKind::Hybrid) data.HybridWordCount = 78;
  // Offline test mode takes whatever machine type is set and needs no open port.
  const bool accepted = st.OfflineTestMode || (host_.portOpen() && controllerAccepts(kind_, st.MachineType));
  // No model row has type -1, so a refused machine yields no folder and a controller image length
  // of 0.
  selectedMachineType_ = accepted ? st.MachineType : -1;
  if (!accepted) {
    host_.notice(host_.text(1, 40));
    st.AbortFactoryParameters = true;
    // With the flag reset, the next activation repeats the whole check instead of taking the short
    // way out above.
    formActivated_ = false;
    return false;
  }
  if (kind_ == ControllerKind::Stm32Kompakt && selectedMachineType_ == machines::kQv14_08S) {
    st.SelectedModule = 1;
    data.ParameterCount = 263;
    if (st.CanActive) {
      const svc::ProgramState& ps = svc::state();
      const QString root = parameters::parameterListRoot(svc::localPath(ps.paths.languagePath), ps.languageIndex);
      // The list path depends on the program language; if no controller list is found, nothing is
      // registered and the activation still succeeds.
      if (const auto list = parameters::controllerList(40, true))
        host_.registerCanList(parameters::parameterListPath(root, *list));
    }
  }
  status.clear();
  statusColour = kStatusGrey;
  host_.changed();
  return true;
}

void ControllerFactory::command(int index) {
  // The transfers wait with the host's pump running, so another click can arrive in the middle of
  // a flow; running_ drops it.
  if (running_ || index < 0 || index > 2) return;
  running_ = true;
  log.clear();
  // abbruch() reads commandEnabled[2] as the sign that no flow is running, so disabling the
  // commands also keeps the window open until the flow has returned.
  commandEnabled = {false, false, false};
  host_.changed();
  runFlow(index == 0 ? Flow::Factory : index == 1 ? Flow::ArchiveLoad : Flow::ArchiveSave);
  commandEnabled = {true, true, true};
  running_ = false;
  host_.changed();
}

bool ControllerFactory::abbruch() {
  // Set even when closing is refused: the running flow sees the flag at its next test, ends, and a
  // later click can close the window.
  engine_.state().AbortFactoryParameters = true;
  if (!waitingForMode_ && commandEnabled[2]) {
    formActivated_ = false;
    return true;
  }
  setStatus(host_.text(1, 12), kStatusRed);
  return false;
}

QString ControllerFactory::unitText(int module) {
  if (module == kChargerNode) return host_.text(2, 6);
  switch (kind_) {
    case ControllerKind::Hybrid: return host_.text(2, 10);
    case ControllerKind::Mervo: return host_.text(2, 12);
    default: return host_.text(2, 11);
  }
}

int ControllerFactory::imageLength(int module) const {
  if (module == kChargerNode) return kChargerBytes + 1;  // the checksum byte travels in the files
  return controllerImageBytes(kind_, selectedMachineType_);
}

std::optional<ControllerModel> ControllerFactory::model(int module) const {
  // imageLength() gives the charger 33 bytes for every controller kind, so this lookup is what
  // stops charger files from being used on machines other than Mervo type 35.
  if (module == kChargerNode) return kind_ == ControllerKind::Mervo ? mervoChargerModel(selectedMachineType_) : std::nullopt;
  return controllerModel(kind_, selectedMachineType_);
}

QByteArray ControllerFactory::imageBytes(int module) const {
  const parameters::ParameterData& data = parameters::parameterData();
  const int n = imageLength(module);
  QByteArray out(n, '\0');
  for (int i = 0; i < n; ++i) {
    if (module == kChargerNode)
      out[i] = char(data.ParameterImage.at(kChargerNode, i));
    else if (kind_ == ControllerKind::Hybrid)
      out[i] = char(i % 2 == 0 ? data.ParameterWords[size_t(i / 2)] & 0xFF : data.ParameterWords[size_t(i / 2)] >> 8);
    else
      out[i] = char(data.ParameterBytes[size_t(i)]);
  }
  return out;
}

void ControllerFactory::setImageBytes(int module, const QByteArray& bytes) {
  parameters::ParameterData& data = parameters::parameterData();
  // Only as many bytes as are passed in get replaced; whatever lies behind them in the buffer
  // stays as it was.
  for (int i = 0; i < bytes.size(); ++i) {
    const uint8_t b = uint8_t(bytes[i]);
    if (module == kChargerNode) {
      data.ParameterImage.at(kChargerNode, i) = b;
    } else if (kind_ == ControllerKind::Hybrid) {
      uint16_t& w = data.ParameterWords[size_t(i / 2)];
      // Each byte replaces its own half of the word and keeps the other: 0x1234 becomes 0x1256
      // with 0x56 at the even index, then 0x7856 with 0x78 at the odd one.
      w = i % 2 == 0 ? uint16_t((w & 0xFF00) | b) : uint16_t((w & 0x00FF) | (b << 8));
    } else {
      data.ParameterBytes[size_t(i)] = b;
    }
  }
}

// ---- files ---------------------------------------------------------------------------------

std::optional<QByteArray> ControllerFactory::loadFile(int module, const QString& windowsPath) {
  const int need = imageLength(module);
  if (need <= 0) return std::nullopt;
  // Loading never creates, empties or deletes a file: a short one only fails.
  const std::optional<QByteArray> head = params::readFileHead(svc::localPath(windowsPath), need);
  if (!head) return std::nullopt;
  const QByteArray& bytes = *head;
  // A charger file holds 32 data bytes and their checksum at index 32. A mismatch rejects the file
  // before the image buffer is touched.
  if (module == kChargerNode &&
      engine::checksumOf(reinterpret_cast<const uint8_t*>(bytes.constData()), kChargerBytes) != uint8_t(bytes[kChargerBytes]))
    return std::nullopt;
  return bytes;
}

bool ControllerFactory::standardLoad(int module) {
  // Set before anything can fail, because writeMaschine() uses it to choose between charger and
  // controller. A write therefore goes to the module of the latest load attempt, and callers write
  // only after a successful load.
  chargerLoaded_ = module == kChargerNode;
  const auto m = model(module);
  if (!m) return false;
  // For a compact machine of type 20 the path below the machine data folder is
  // kompakt\qv12_09\modulparameter\standard.qv1209.
  const QString path = svc::state().paths.machineDataPath + m->folder + QStringLiteral("modulparameter\\standard.") + m->suffix;
  const auto bytes = loadFile(module, path);
  if (!bytes) return false;
  setImageBytes(module, *bytes);
  return true;
}

// Works like standardLoad(), but takes the file from the folder chosen in the dialog, so
// archivFolder_ has to be set before.
bool ControllerFactory::readArchiv(int module) {
  chargerLoaded_ = module == kChargerNode;
  const auto m = model(module);
  if (!m) return false;
  const auto bytes = loadFile(module, archivFolder_ + QStringLiteral("archiv.") + m->suffix);
  if (!bytes) return false;
  setImageBytes(module, *bytes);
  return true;
}

bool ControllerFactory::writeArchiv(int module, const QString& path) {
  if (imageLength(module) <= 0 || !model(module)) return false;
  const QString local = svc::localPath(path);
  const std::optional<QByteArray> existingFile = params::readExistingFile(local);
  if (!existingFile) return false;
  const QByteArray& existing = *existingFile;
  // The user is asked only when the file already has content; a refusal leaves it unchanged and
  // counts as a failed archive.
  if (!existing.isEmpty() && !host_.ask(host_.text(10, 15))) return false;
  // The image over the file's start; a longer file keeps its bytes behind it.
  QByteArray out = imageBytes(module);
  // With a 128-byte image and a file of 200 bytes, the last 72 bytes of the file are kept.
  if (existing.size() > out.size()) out.append(existing.mid(out.size()));
  // An empty return value counts as success.
  return params::writeFileWhole(local, out).isEmpty();
}

// ---- transfers -----------------------------------------------------------------------------

bool ControllerFactory::job(bool read, std::initializer_list<Job> chain, int node, int address, int length, int offset,
                            int module) {
  engine::RequestInterface& r = engine_.req();
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  if (read) {
    r.ReadModule = uint8_t(node);
    r.ReadAddress = address;
    r.ReadLength = int16_t(length);
    // A chain that ended well still counts as failed when CommFailed is 1. The image buffer then
    // stays untouched.
    if (!engine::runChain(engine_, r.ReadDone, chain, o).ok() || r.CommFailed == 1) return false;
    // setImageBytes() starts at byte 0, so a block read at an offset needs the bytes before it in
    // front. For offset 64 and length 64 the first 64 bytes come from the present image and the
    // new 64 are appended.
    QByteArray image = offset > 0 ? imageBytes(module) : QByteArray();
    image.resize(offset);
    image.append(reinterpret_cast<const char*>(r.ReadData.data()), length);
    setImageBytes(module, image);
    return true;
  }
  const QByteArray image = imageBytes(module);
  r.WriteModule = uint8_t(node);
  r.WriteAddress = address;
  r.WriteLength = int16_t(length);
  // The caller has to keep offset plus length within the image, as nothing is checked here.
  std::copy_n(reinterpret_cast<const uint8_t*>(image.constData()) + offset, length, r.WriteData.begin());
  return engine::runChain(engine_, r.WriteDone, chain, o).ok() && r.CommFailed != 1;
}

bool ControllerFactory::readMaschine(int module) {
  const engine::MachineState& st = engine_.state();
  const int n = imageLength(module);
  // Offline there is nothing to read, so this fails, while writeMaschine() reports success
  // offline.
  if (st.OfflineTestMode || n <= 0) return false;
  const int node = st.ControllerNode;
  switch (kind_) {
    case ControllerKind::Hybrid:
      return job(true, {Job::HybridRead8, Job::HybridRead8Fetch}, node, kImageAddress, n, 0, module);
    case ControllerKind::Kompakt: return job(true, {Job::Read8, Job::Read8Fetch}, node, kImageAddress, n, 0, module);
    case ControllerKind::Mervo: {
      if (module != kChargerNode) return job(true, {Job::Read8, Job::Read8Fetch}, node, kImageAddress, n, 0, module);
      // All 33 bytes are read, so that the checksum can be compared. The buffer already holds them
      // when the comparison fails; the false result is what keeps them from being archived.
      if (!job(true, {Job::Read8, Job::Read8Fetch}, kChargerNode, kImageAddress, n, 0, module)) return false;
      const QByteArray b = imageBytes(module);
      return engine::checksumOf(reinterpret_cast<const uint8_t*>(b.constData()), kChargerBytes) == uint8_t(b[kChargerBytes]);
    }
    case ControllerKind::Stm32Kompakt:
      // Blocks of at most 64 bytes: the 128-byte image is read from address 16 and then from
      // address 80, each block placed behind the one before.
      for (int offset = 0; offset < n; offset += 64)
        if (!job(true,
                 st.CanMode ? std::initializer_list<Job>{Job::Read16, Job::Read16Fetch}
                            : std::initializer_list<Job>{Job::Read8, Job::Read8Fetch},
                 node, kImageAddress + offset, std::min(64, n - offset), offset, module))
          return false;
      return true;
  }
  return false;
}

bool ControllerFactory::writeMaschine() {
  const engine::MachineState& st = engine_.state();
  if (st.OfflineTestMode) return true;
  const int node = st.ControllerNode;
  const int n = imageLength(0);
  switch (kind_) {
    case ControllerKind::Hybrid:
      return job(false, {Job::HybridWrite8, Job::HybridWrite8Confirm}, node, kImageAddress, n, 0, 0);
    case ControllerKind::Kompakt: return job(false, {Job::Write8, Job::Write8Confirm}, node, kImageAddress, n, 0, 0);
    // The latest load decides the target, charger or controller. A segment takes its data from
    // image byte address minus 16, so the one at address 22 starts at byte 6.
    case ControllerKind::Mervo:
      // The charger's checksum cell stays in the charger.
      if (chargerLoaded_)
        return job(false, {Job::Write8, Job::Write8Confirm}, kChargerNode, kImageAddress, kChargerBytes, 0,
                   kChargerNode);
      // The segments leave out the addresses the controller keeps to itself;
      // a lost connection stops before the next one.
      for (const WriteSegment& s : mervoSegments(selectedMachineType_, st.CanMode))
        if (!job(false, {Job::Write8, Job::Write8Confirm}, node, s.address, s.length, s.address - kImageAddress, 0))
          return false;
      return true;
    case ControllerKind::Stm32Kompakt:
      // The first failed block ends the write; the blocks before it are already in the controller.
      for (int offset = 0; offset < n; offset += 64)
        if (!job(false,
                 st.CanMode ? std::initializer_list<Job>{Job::Write16, Job::Write16Confirm}
                            : std::initializer_list<Job>{Job::Write8, Job::Write8Confirm},
                 node, kImageAddress + offset, std::min(64, n - offset), offset, 0))
          return false;
      return true;
  }
  return false;
}

// ---- flows ---------------------------------------------------------------------------------

bool ControllerFactory::enterMode(Flow flow) {
  engine::MachineState& st = engine_.state();
  const QString waiting = joinWords(host_.text(1, 11), host_.text(2, 40));
  switch (kind_) {
    case ControllerKind::Hybrid:
      // A controller with version 18 or lower gets no request and goes straight to the transfers.
      if (st.NodeVersion[0] > 18 && !st.ParameterMode) {
        setStatus(waiting);
        // While this is set, abbruch() refuses to close the window, but its abort flag still ends
        // the wait below.
        waitingForMode_ = true;
        host_.requestParameterMode();
        waitOnEngine(engine_, host_.pump(), [&] { return st.ParameterMode || st.AbortFactoryParameters; });
        waitingForMode_ = false;
      }
      break;
    case ControllerKind::Kompakt:
      if (!st.ParameterMode) {
        setStatus(waiting);
        host_.requestParameterMode();
      }
      break;
    case ControllerKind::Mervo:
      if (!st.ParameterMode) {
        setStatus(waiting);
        // Archiving reads the controller in whatever mode it is in.
        if (flow != Flow::ArchiveSave) host_.requestParameterMode();
      }
      break;
    case ControllerKind::Stm32Kompakt:
      if (!st.ParameterMode) {
        setStatus(waiting);
        waitingForMode_ = true;
        host_.requestParameterMode();
        waitingForMode_ = false;
      }
      break;
  }
  // A cancel during the wait skips the transfers: the controller may not be
  // in parameter mode.
  return !st.AbortFactoryParameters;
}

bool ControllerFactory::controllerSteps(Flow flow) {
  const QString unit = unitText(0);
  switch (flow) {
    case Flow::Factory:
    case Flow::ArchiveLoad: {
      const QString prefix = joinWords(joinWords(host_.text(16, flow == Flow::Factory ? 1 : 2), host_.text(16, 3)), unit);
      setStatus(joinWords(prefix, host_.text(16, 4)));
      // The result is also the number of the text for the log: 7 when the load failed, 19 when the
      // write failed, 6 when both worked.
      int result = 7;
      if (flow == Flow::Factory ? standardLoad(0) : readArchiv(0)) result = writeMaschine() ? 6 : 19;
      outputLine(joinWords(prefix, host_.text(16, result)));
      return result == 6;
    }
    case Flow::ArchiveSave: {
      const QString prefix = joinWords(unit, host_.text(16, 3));
      setStatus(joinWords(prefix, host_.text(16, 5)));
      const auto m = model(0);
      // The order matters: the read fills the image buffer that writeArchiv() stores, and a failed
      // read leaves the archive file alone.
      const bool ok = m && readMaschine(0) && writeArchiv(0, archivFolder_ + QStringLiteral(".") + m->suffix);
      outputLine(joinWords(prefix, host_.text(16, ok ? 8 : 9)));
      return ok;
    }
  }
  return false;
}

bool ControllerFactory::chargerSteps(Flow flow) {
  engine::MachineState& st = engine_.state();
  const QString unit = unitText(kChargerNode);
  const QString loadPrefix = joinWords(joinWords(host_.text(16, flow == Flow::Factory ? 1 : 2), host_.text(16, 3)), unit);
  if (flow == Flow::ArchiveSave) {
    setStatus(joinWords(joinWords(joinWords(host_.text(16, 2), host_.text(16, 3)), unit), host_.text(16, 4)));
    st.SelectedModule = kChargerNode;
    const auto m = model(kChargerNode);
    const bool ok = m && readMaschine(kChargerNode) &&
                    writeArchiv(kChargerNode, archivFolder_ + QStringLiteral(".") + m->suffix);
    outputLine(joinWords(joinWords(unit, host_.text(16, 3)), host_.text(16, ok ? 8 : 9)));
    return ok;
  }
  if (flow == Flow::Factory) setStatus(joinWords(loadPrefix, host_.text(16, 4)));
  st.SelectedModule = kChargerNode;
  // The controller's steps may have left this flag set. Once it is cleared, a set flag at the end
  // of runFlow() stems from the request made below.
  st.ParameterMode = false;
  if (flow == Flow::ArchiveLoad) setStatus(joinWords(host_.text(1, 11), host_.text(2, 40)));
  // The controller's request now also puts the charger at node 2 into parameter mode.
  host_.requestParameterMode();
  if (flow == Flow::ArchiveLoad) setStatus(joinWords(loadPrefix, host_.text(16, 4)));
  int result = 7;
  // The load with the charger's node also sets chargerLoaded_, which steers writeMaschine() to the
  // charger instead of the controller's segments.
  if (flow == Flow::Factory ? standardLoad(kChargerNode) : readArchiv(kChargerNode)) result = writeMaschine() ? 6 : 19;
  outputLine(joinWords(loadPrefix, host_.text(16, result)));
  return result == 6;
}

void ControllerFactory::runFlow(Flow flow) {
  engine::MachineState& st = engine_.state();
  // Base is the text for success and base + 1 the one for failure; for the archive flows base + 2
  // reports a cancelled dialog, that is 15 for loading and 18 for saving.
  const int base = flow == Flow::Factory ? 10 : flow == Flow::ArchiveLoad ? 13 : 16;
  const auto m = model(0);
  if (!m) {
    // A machine type without a row chooses no folder: no other model's files
    // are read or written.
    const QString unit = unitText(0);
    if (flow == Flow::ArchiveSave)
      outputLine(joinWords(joinWords(unit, host_.text(16, 3)), host_.text(16, 9)));
    else
      outputLine(joinWords(joinWords(joinWords(host_.text(16, flow == Flow::Factory ? 1 : 2), host_.text(16, 3)), unit), host_.text(16, 7)));
    setStatus(host_.text(16, base + 1), kStatusYellow);
    return;
  }

  if (flow != Flow::Factory) {
    const QString root = QStringLiteral("maschinendaten\\") + m->folder + QStringLiteral("modulparameter\\");
    const QString result =
        host_.fileDialog(flow == Flow::ArchiveLoad ? QStringLiteral("AOpen") : QStringLiteral("AWrite"), root);
    // A cancelled dialog ends the flow before the machine is contacted and keeps the folder chosen
    // earlier.
    if (result == QStringLiteral("ABBRUCH") || result.isEmpty()) {
      setStatus(host_.text(16, flow == Flow::ArchiveLoad ? 15 : 18), kStatusYellow);
      return;
    }
    archivFolder_ = result;
  }

  statusColour = kStatusGreen;
  host_.changed();
  // No return lies between this call and the one that sets 500 again, and it has to stay so, or
  // the engine would keep the flow's pacing.
  engine_.setPacingInterval(50);
  bool ok = false;
  if (enterMode(flow)) {
    ok = controllerSteps(flow);
    // chargerSteps() stands first in the condition so that the charger is handled even after the
    // controller failed; with ok in front it would be skipped. Success needs both.
    if (kind_ == ControllerKind::Mervo && selectedMachineType_ == machines::kQ318N) ok = chargerSteps(flow) && ok;
  }
  engine_.setPacingInterval(500);

  // The mode is left even when a step failed, but not after a cancel or with the port closed, and
  // only if the machine state reports parameter mode.
  if (!st.AbortFactoryParameters && (st.OfflineTestMode || host_.portOpen()) && st.ParameterMode) {
    if (kind_ == ControllerKind::Stm32Kompakt)
      host_.endServiceFunction();
    else
      host_.parameterModeOff();
    waitingForMode_ = true;
    // A cancel also ends this wait, and the flow then finishes with the failure status even if the
    // transfers worked.
    waitOnEngine(engine_, host_.pump(), [&] { return st.NormalMode || st.AbortFactoryParameters; });
    waitingForMode_ = false;
  }
  // Without a request to leave the mode nothing would set the normal-mode
  // flag (an STM32 compact controller offline never reports parameter mode):
  // no wait then.

  if (ok && !st.AbortFactoryParameters)
    setStatus(host_.text(16, base), kStatusGreen);
  else
    setStatus(host_.text(16, base + 1), kStatusYellow);
}

}  // namespace addons
