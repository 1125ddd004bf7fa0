/*
 * Moves parameter images of a machine's modules between standard files, archive files and the
 * machine itself. Tables turn family, flow and module number into labels and file names; command()
 * then starts runFlow, which brings the machine into parameter mode, handles the present modules
 * one by one and ends the service function. The steps share the images, the length n_, the
 * selected module and the chosen folders, so an image must be filled by standardLoad, readArchiv
 * or readMaschine before it is written anywhere. The abort flag in the engine's machine state ends
 * the waits for a mode change and skips the modules still to come.
 */
#include "addons/factory_parameters.h"

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "engine/machine_state.h"
#include "engine/telegram.h"
#include "machines/machine_types.h"
#include "parameters/parameter_files.h"
#include "parameters/parameter_list_registration.h"
#include "parameters/system_bytes.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>

namespace addons {

using engine::Job;

namespace {

const QString kStandard = QStringLiteral("standard");

QString s(const char* text) { return QString::fromLatin1(text); }

// The archive extension starts out equal to the standard one; callers change it where the two
// differ. n is the number of bytes under the checksum and also the checksum's index, so an image
// with n = 32 is 33 bytes long.
FactoryModule row(int module, int label, const char* joint, const QString& ext, int n = 32) {
  return FactoryModule{module, label, s(joint), ext, ext, QStringLiteral("archiv"), n};
}

// Only this module is transferred with the 16 jobs; its number depends on the family.
bool isHeadModule(FactoryFamily f, int module) {
  return f == FactoryFamily::Stm32Head ? module == 1 : module == 0;
}

// The flow plays no part here: labels and extensions are the same for loading and archiving.
// Variant 2 of module 1 also decides the names for module 9.
std::optional<FactoryModule> classicModule(int module, const FactoryMachine& m) {
  const bool atrac = m.typeVariant[1] == 2;
  switch (module) {
    case 0: return row(0, 1, "", s("cpu"));
    case 1: return row(1, atrac ? 9 : 2, "", atrac ? s("atrac") : s("fahr"));
    case 2: return row(2, 3, "", s("cl1"));
    case 3: return row(3, 3, "-2", s("cl2"));
    case 4: return row(4, 4, "", s("hub1"));
    case 5: return row(5, 4, "-2", s("hub2"));
    case 6: return row(6, 5, "", s("zub"));
    // The charger (7) and the service module (8) keep their parameters.
    case 9: return row(9, atrac ? 9 : 2, "-2", atrac ? s("atrac2") : s("fahr2"));
    // No entry means that runFlow passes over the module even if the machine reports it as
    // present.
    default: return std::nullopt;
  }
}

// Labels can differ between the factory flow and the two archive flows. For module 4 with variant
// 2, the factory flow uses label 14 and standard.fahr2, while the archive flows use label 9 and
// archiv.atrac2.
std::optional<FactoryModule> hybridModule(Flow flow, int module, const FactoryMachine& m) {
  const bool archive = flow != Flow::Factory;
  switch (module) {
    case 0: return row(0, 1, "", s("cpu"), 263);
    case 1: return row(1, 13, "", s("hmod1"));
    case 2: return row(2, 13, "-2", s("hmod2"));
    case 3: case 4: {
      const bool atrac = m.typeVariant[size_t(module)] == 2;
      const char* joint = module == 3 ? "" : "-2";
      FactoryModule r = row(module, archive ? (atrac ? 9 : 2) : 14, joint, module == 3 ? s("fahr1") : s("fahr2"));
      // Only the archive name follows the variant; the standard file stays fahr1 or fahr2.
      if (atrac) r.archiveExt = module == 3 ? s("atrac") : s("atrac2");
      return r;
    }
    case 5: return row(5, archive ? 3 : 15, "", s("cl1"));
    case 6: return row(6, archive ? 3 : 15, "-2", s("cl2"));
    case 7: return row(7, 4, "", s("hub1"));
    case 8: return row(8, 4, "-2", s("hub2"));
    case 9: return row(9, 5, "", s("zub1"));
    case 10: return row(10, 5, "-2", s("zub2"));
    case 11: return row(11, 6, "", s("lad"));
    case 12: {
      // The second charger shares the first one's standard file; its archive
      // is "archiv" alone, in both archive flows.
      FactoryModule r = row(12, 6, "-2", s("lad"));
      r.archiveExt.clear();
      return r;
    }
    default: return std::nullopt;
  }
}

QString line1DriveExt(int variant) {
  switch (variant) {
    case 2: return s("atrac");
    case 3: return s("rivodi");
    case 4: return s("fahr1");
    case 5: return s("fahr2");
    default: return s("fahr");
  }
}

// The same number stands for different modules in each sub family: 4 is the second drive in sub
// family 1 but DxrClean in 2 and 3. The sub family must therefore be chosen before the module.
std::optional<FactoryModule> stm32Module(Flow flow, int module, const FactoryMachine& m) {
  const bool archive = flow != Flow::Factory;
  switch (m.subFamily) {
    case 1:
      switch (module) {
        case 1: return row(1, 1, "", s("Stm32_Modul"), 263);
        case 3: case 4: {
          // Both drives take their variant from entry 3, so module 4 always has the same extension
          // and label as module 3.
          const int v = m.typeVariant[3];
          const int label = archive ? (v == 2 ? 9 : v == 3 ? 19 : 2) : 2;
          FactoryModule r = row(module, label, module == 3 ? "" : "-2", line1DriveExt(v));
          // Both drives load one standard file; each keeps an archive of its own.
          if (module == 4) r.archiveBase = QStringLiteral("archiv_2");
          return r;
        }
        case 5: return row(5, 3, "", s("cl1"));
        case 6: return row(6, 3, "-2", s("cl2"));
        case 7: return row(7, 4, "", s("hub1"));
        case 8: return row(8, 4, "-2", s("hub2"));
        case 9: return row(9, 4, "-3", s("hub3"));
        case 10: return row(10, 5, "", s("zub"));
        case 12: return row(12, 6, "", s("lad"));
        default: return std::nullopt;
      }
    case 2:
      switch (module) {
        case 1: return row(1, 1, "", s("Stm32_Dxr"), 263);
        case 3: return row(3, 42, "", s("DxrFahr"));
        case 4: return row(4, 17, "", s("DxrClean"));
        case 5: return row(5, 18, "", s("DxrHub"));
        // Only the factory flow adds "-3" to the label; the file name is the same in all flows.
        case 6: return row(6, 4, flow == Flow::Factory ? "-3" : "", s("hub1"));
        case 7: return row(7, 6, "", s("lad"));
        default: return std::nullopt;
      }
    case 3:
      switch (module) {
        case 1: return row(1, 1, "", s("Stm32_Dxr"), 263);
        case 3: return row(3, 16, "", s("DxrPower"));
        case 4: return row(4, 17, "", s("DxrClean"));
        case 5: return row(5, 18, "", s("DxrHub"));
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

// A folder is found only when type and line both match; line is compared with the machine's sub
// family.
struct TypeFolder {
  int type;
  int line;
  const char* folder;
};
constexpr TypeFolder kStm32Folders[] = {
    {100, 3, "TX307_305TG"},   {101, 3, "TX307_305TD"},     {102, 2, "TX307_305TBp"},  {103, 2, "TX307_305TBpPack"},
    {104, 3, "TX307_311TG"},   {105, 3, "TX307_311TD"},     {106, 2, "TX307_311TBp"},  {107, 2, "TX307_311TBpPack"},
    {108, 3, "TX321_327TG"},   {109, 3, "TX321_327TD"},     {110, 2, "TX321_327TBp"},  {111, 2, "TX321_327TBpPack"},
    {112, 3, "TX307_305TLPG"}, {113, 3, "TX307_311TLPG"},   {114, 3, "TX321_327TLPG"}, {115, 3, "TX321_327TTouch"},
    {160, 2, "Q31TU"},         {150, 1, "Q336T"},           {151, 1, "Q336T_ZEROVA"},  {152, 1, "Q336T_RMQ"},
    {153, 1, "Q342T"},         {170, 1, "Q355T"},           {171, 1, "Q355T_DROVAN"},
};

QString join(const QString& a, const QString& b) { return a + QLatin1Char(' ') + b; }

}  // namespace

svc::WindowId factoryWindow(FactoryFamily family) {
  switch (family) {
    case FactoryFamily::Classic: return svc::WindowId::frmWerkparameter;
    case FactoryFamily::HybridModule: return svc::WindowId::M_Hybridmodul_Werkparameter;
    case FactoryFamily::Stm32Head: return svc::WindowId::M_KopfSTM32_Werkparameter;
  }
  return svc::WindowId::frmWerkparameter;
}

std::optional<FactoryModule> factoryModule(FactoryFamily family, Flow flow, int module, const FactoryMachine& m) {
  switch (family) {
    case FactoryFamily::Classic: return classicModule(module, m);
    case FactoryFamily::HybridModule: return hybridModule(flow, module, m);
    case FactoryFamily::Stm32Head: return stm32Module(flow, module, m);
  }
  return std::nullopt;
}

// The last module number to try, inclusive. It may lie beyond the tables, since numbers without an
// entry are skipped.
int lastModule(FactoryFamily family, const FactoryMachine& m) {
  if (family == FactoryFamily::Classic) return 9;
  if (family == FactoryFamily::Stm32Head && m.subFamily != 1) return 9;
  return 19;
}

// Classic and hybrid folders end in a backslash, STM32 folders do not; standardFolder relies on
// this when it joins the parts. An unknown type gives nullopt, and the callers then keep the
// folder they had.
std::optional<QString> machineFolder(FactoryFamily family, const FactoryMachine& m) {
  switch (family) {
    case FactoryFamily::Classic: {
      static const char* folders[] = {"Modul_PIC18\\qv305_355\\", "Modul_PIC18\\Q332T\\", "Modul_PIC18\\tx318_336\\",
                                      "Modul_PIC18\\q355t\\"};
      // The type is used directly as the array index, so this range must never grow beyond the
      // four folders above.
      if (m.machineType >= machines::kQvd305_355 && m.machineType <= machines::kQ355TClassic)
        return s(folders[m.machineType]);
      return std::nullopt;
    }
    case FactoryFamily::HybridModule:
      if (m.machineType == machines::kHybridModuleMachine1) return QStringLiteral("hybridmodul\\Hybridmaschine_1\\");
      return std::nullopt;
    case FactoryFamily::Stm32Head:
      for (const TypeFolder& t : kStm32Folders)
        if (t.type == m.machineType && t.line == m.subFamily) return s(t.folder);
      return std::nullopt;
  }
  return std::nullopt;
}

QString standardFolder(FactoryFamily family, const FactoryMachine& m, const QString& folder) {
  if (family != FactoryFamily::Stm32Head) return folder + QStringLiteral("modulparameter\\");
  const QString base = QStringLiteral("Modul_STM32\\");
  const QString tx = base + QStringLiteral("TX_Mediumrange\\modulparameter\\") + folder + QStringLiteral("\\");
  if (m.subFamily == 3 || m.groupTX) return tx;
  if (m.subFamily == 1 && m.groupQ355T) return base + QStringLiteral("Q355T\\modulparameter\\") + folder + QStringLiteral("\\");
  if (m.subFamily == 1 && m.groupQ336T) return base + QStringLiteral("Q336T\\modulparameter\\") + folder + QStringLiteral("\\");
  // This group has a single parameter folder, so the type's own folder is not appended.
  if (m.subFamily == 2 && m.groupQ31TU) return base + QStringLiteral("Q31TU\\modulparameter\\");
  return tx;
}

// Must stay in step with machineFolder: a type accepted here but without a folder there would run
// with whatever folder was set before.
bool familyAccepts(FactoryFamily family, int t) {
  switch (family) {
    case FactoryFamily::Classic: return t >= 0 && t < 4;
    case FactoryFamily::HybridModule: return t == 50;
    case FactoryFamily::Stm32Head: return (t >= 100 && t <= 115) || (t >= 150 && t <= 153) || t == 160 || t == 170 || t == 171;
  }
  return false;
}

std::vector<parameters::ZelkListEntry> factoryZelkLists(const FactoryMachine& m) {
  parameters::Stm32HeadContext ctx;
  ctx.subFamily = m.subFamily;
  ctx.machineType = m.machineType;
  ctx.groupQ31TU = m.groupQ31TU;
  std::vector<parameters::ZelkListEntry> out;
  // Outside sub families 1 to 3 the result is empty rather than an error.
  if (m.subFamily < 1 || m.subFamily > 3) return out;
  for (parameters::ZelkListEntry& e : parameters::stm32HeadZelkLists(ctx))
    if (!(m.machineType == machines::kQ31TU && e.module == 6)) out.push_back(std::move(e));
  return out;
}

bool revisionAbove440(const std::array<uint8_t, 3>& r) {
  if (r[0] != 4) return r[0] > 4;
  if (r[1] != 4) return r[1] > 4;
  return r[2] > 0;
}

// ---- the window ---------------------------------------------------------------------------

FactoryParameters::FactoryParameters(FactoryFamily family, engine::CommEngine& engine, FactoryHost& host)
    : FactoryDisplay(host), family_(family), engine_(engine), host_(host),
      images_(kModuleRows, std::vector<uint8_t>(kRowBytes, 0)) {}

// Takes a fresh snapshot on every call. The type fixed by activate() has priority; while it is -1
// the engine's current type is used.
FactoryMachine FactoryParameters::machine() const {
  const engine::MachineState& st = engine_.state();
  FactoryMachine m;
  m.machineType = selectedMachineType_ >= 0 ? selectedMachineType_ : st.MachineType;
  m.subFamily = st.SubFamily;
  m.groupTX = st.Stm32GroupTX;
  m.groupQ336T = st.Stm32GroupQ336T;
  m.groupQ355T = st.Stm32GroupQ355T;
  m.groupQ31TU = st.Stm32GroupQ31TU;
  // Copies only as many variants as both arrays hold; the rest keep their defaults.
  for (size_t i = 0; i < m.typeVariant.size() && i < st.TypeVariant.size(); ++i) m.typeVariant[i] = st.TypeVariant[i];
  return m;
}

// Without a colour the present one stays, so progress texts keep the green set at the start of a
// flow.
void FactoryDisplay::setStatus(const QString& text, std::optional<uint32_t> colour) {
  status = text;
  if (colour) statusColour = *colour;
  displayHost_.changed();
}

void FactoryDisplay::outputLine(const QString& text, uint32_t colour) {
  log.push_back({text, colour});
  displayHost_.changed();
}

bool FactoryParameters::activate(bool& messageHidden) {
  // Back from a message the window goes on as it was; an abort left behind
  // by a flow that has ended (a lost connection) starts it afresh instead.
  engine::MachineState& st = engine_.state();
  // A resume needs an earlier accepted activation and the hidden flag. A running flow resumes even
  // after an abort; an idle one only if no abort is pending. Status, log and machine type are left
  // untouched.
  if (formActivated_ && messageHidden && (running_ || !st.AbortFactoryParameters)) {
    messageHidden = false;
    return true;
  }
  formActivated_ = true;
  st.AbortFactoryParameters = false;
  // Offline test mode accepts any type and needs no port; otherwise the port must be open and the
  // type must belong to this family.
  const bool accepted = st.OfflineTestMode || (host_.portOpen() && familyAccepts(family_, st.MachineType));
  selectedMachineType_ = accepted ? st.MachineType : -1;
  // Done before the refusal below, so the lists are registered even for a machine this window
  // turns away.
  if (family_ == FactoryFamily::Stm32Head && st.ZelkActive) {
    FactoryMachine m = machine();
    m.machineType = st.MachineType;
    host_.registerZelkLists(factoryZelkLists(m));
  }
  if (!accepted) {
    host_.notice(host_.text(1, 40));
    // Clearing formActivated_ makes the next activation start afresh instead of resuming a refused
    // window.
    st.AbortFactoryParameters = true;
    formActivated_ = false;
    return false;
  }
  status.clear();
  statusColour = kStatusGrey;
  afterLayout();
  return true;
}

// Only ever switches the two archive commands off, never on, so command() must re-enable all three
// before calling it. It applies to types from kQ336T to kQ342T in Zelk mode, online, with a head
// revision up to 4.4.0.
void FactoryParameters::afterLayout() {
  if (family_ != FactoryFamily::Stm32Head) return;
  const engine::MachineState& st = engine_.state();
  if (st.MachineType >= machines::kQ336T && st.MachineType <= machines::kQ342T && st.ZelkMode && !st.OfflineTestMode &&
      !revisionAbove440(host_.headRevision())) {
    commandEnabled[1] = commandEnabled[2] = false;
    host_.changed();
  }
}

void FactoryParameters::command(int index) {
  // A flow waits in an event loop and can be entered again by a click; running_ keeps a second
  // flow from sharing the images and n_.
  if (running_ || index < 0 || index > 2) return;
  running_ = true;
  log.clear();
  // Besides greying out the buttons, this tells abbruch() that a flow is busy, as it reads entry
  // 2.
  commandEnabled = {false, false, false};
  host_.changed();
  runFlow(index == 0 ? Flow::Factory : index == 1 ? Flow::ArchiveLoad : Flow::ArchiveSave);
  commandEnabled = {true, true, true};
  running_ = false;
  afterLayout();
  host_.changed();
}

bool FactoryParameters::abbruch() {
  // The flag is set whatever the answer, so a running wait ends even when the window has to stay.
  engine_.state().AbortFactoryParameters = true;
  // For Stm32Head only a wait for a mode change keeps the window up; the other families also stay
  // while a flow has the commands disabled.
  const bool idle = family_ == FactoryFamily::Stm32Head ? !waitingForMode_ : !waitingForMode_ && commandEnabled[2];
  if (idle) {
    formActivated_ = false;
    return true;
  }
  setStatus(host_.text(1, 12), kStatusRed);
  return false;
}

// The condition is tested before the time limit, so one that already holds returns true at once
// without pumping. False means that the limit ran out.
bool waitOnEngine(engine::CommEngine& engine, const std::function<void()>& pump, const std::function<bool()>& done,
                  uint32_t limitMs) {
  const uint32_t start = engine.now();
  while (!done()) {
    if (engine.now() - start > limitMs) return false;
    if (pump) {
      pump();
    } else {
      // Without a pump a nested event loop runs in slices of 5 ms, so timers and the Abbruch
      // button still work during the wait.
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }
  return true;
}

QString FactoryParameters::dialogRoot() {
  // Uses the stored folder, so runFlow must set machineFolder_ before it opens the dialog.
  return QStringLiteral("maschinendaten\\") + standardFolder(family_, machine(), machineFolder_);
}

// True for a head revision up to 4.4.0 in Zelk mode, online; the charger of sub family 1 is then
// written with 31 bytes instead of 32.
bool FactoryParameters::chargerWrites31() {
  const engine::MachineState& st = engine_.state();
  return st.ZelkMode && !st.OfflineTestMode && !revisionAbove440(host_.headRevision());
}

void FactoryParameters::runFlow(Flow flow) {
  engine::MachineState& st = engine_.state();
  const FactoryMachine m = machine();
  if (family_ == FactoryFamily::Stm32Head && (m.subFamily < 1 || m.subFamily > 3)) return;
  if (auto f = machineFolder(family_, m)) machineFolder_ = *f;

  // The folder is asked for before parameter mode is requested, so cancelling the dialog leaves
  // the machine untouched.
  if (flow != Flow::Factory) {
    const QString result =
        host_.fileDialog(flow == Flow::ArchiveLoad ? QStringLiteral("AOpen") : QStringLiteral("AWrite"), dialogRoot());
    if (result == QStringLiteral("ABBRUCH") || result.isEmpty()) {
      setStatus(flow == Flow::ArchiveLoad ? host_.text(1, 15) : host_.text(16, 18), kStatusYellow);
      return;
    }
    archivFolder_ = result;
  }

  statusColour = kStatusGreen;
  // No early return follows from here on, so the interval is certain to be set to 500 after the
  // modules.
  engine_.setPacingInterval(50);
  if (!st.ParameterMode) {
    setStatus(join(host_.text(1, 11), host_.text(2, 40)));
    // Set for as long as the wait lasts, so that abbruch() keeps the window up meanwhile.
    waitingForMode_ = true;
    host_.requestParameterMode();
  }
  // True also when the wait ended by an abort; the check inside the loop then skips every module.
  // Only a timeout gives false and bypasses the loop.
  const bool inMode = waitOnEngine(engine_, host_.pump(), [&] { return st.ParameterMode || st.AbortFactoryParameters; });
  waitingForMode_ = false;

  bool allGood = inMode;
  const QString factoryPrefix = join(host_.text(16, 1), host_.text(16, 3));
  const QString archivePrefix = join(host_.text(16, 2), host_.text(16, 3));
  for (int i = 0; inMode && i <= lastModule(family_, m); ++i) {
    // The abort flag is read before each module, so the one in progress is finished first and the
    // rest are skipped.
    if (size_t(i) >= st.TypePresent.size() || !st.TypePresent[size_t(i)] || st.AbortFactoryParameters) continue;
    const auto mod = factoryModule(family_, flow, i, m);
    if (!mod) continue;
    // writeMaschine takes no argument and works on this module, so it must be set before the
    // transfer.
    selectedModule_ = i;
    const QString label = host_.text(2, mod->label) + mod->joint;
    bool ok = false;
    switch (flow) {
      case Flow::Factory:
        setStatus(join(join(factoryPrefix, label), host_.text(16, 4)));
        // standardLoad sets n_ itself. Nothing is written to the machine unless the file was
        // loaded in full and, outside Classic, its checksum matched.
        ok = standardLoad(i, Flow::Factory) && writeMaschine();
        outputLine(join(join(factoryPrefix, label), host_.text(16, ok ? 6 : 7)), kLogBlue);
        break;
      case Flow::ArchiveLoad:
        setStatus(join(join(archivePrefix, label), host_.text(16, 4)));
        // readArchiv and writeMaschine both depend on n_ but do not set it, so it has to be right
        // before either is called.
        n_ = mod->n;
        // Reduced before reading, so 32 bytes are required of the archive and 31 go to the
        // machine. The factory flow reduces it only after its checksum test.
        if (family_ == FactoryFamily::Stm32Head && m.subFamily == 1 && i == 12 && chargerWrites31()) n_ = 31;
        ok = readArchiv(i, Flow::ArchiveLoad) && writeMaschine();
        outputLine(join(join(archivePrefix, label), host_.text(16, ok ? 6 : 7)), kLogBlue);
        break;
      case Flow::ArchiveSave: {
        setStatus(join(join(label, host_.text(16, 3)), host_.text(16, 5)));
        n_ = mod->n;
        // "AWrite" hands back the folder followed by the fixed name "archiv".
        QString folder = archivFolder_;
        if (folder.endsWith(QStringLiteral("archiv"), Qt::CaseInsensitive)) folder.chop(6);
        const QString path =
            folder + mod->archiveBase + (mod->archiveExt.isEmpty() ? QString() : QStringLiteral(".") + mod->archiveExt);
        // The machine is read first, so a failed read or a wrong checksum leaves an existing
        // archive as it is.
        ok = readMaschine(i) && writeArchiv(i, path);
        outputLine(join(join(label, host_.text(16, 3)), host_.text(16, ok ? 8 : 9)), kLogBlue);
        break;
      }
    }
    // A failed module does not stop the others; it only turns the final status yellow.
    if (!ok) allGood = false;
  }

  engine_.setPacingInterval(500);
  // After an abort the service function is not ended here, and the wait below returns at once. The
  // result of that wait is not used, so a timeout does not change the final status.
  if (!st.AbortFactoryParameters) {
    host_.endServiceFunction();
    waitingForMode_ = true;
  }
  waitOnEngine(engine_, host_.pump(), [&] { return st.NormalMode || st.AbortFactoryParameters; });
  waitingForMode_ = false;

  // Texts come in pairs, good at base and not good one above: archive loading uses 13 and 14. A
  // run in which no module was present counts as good.
  const int base = flow == Flow::Factory ? 10 : flow == Flow::ArchiveLoad ? 13 : 16;
  if (allGood && !st.AbortFactoryParameters)
    setStatus(host_.text(16, base), kStatusGreen);
  else
    setStatus(host_.text(16, base + 1), kStatusYellow);
}

// ---- files ---------------------------------------------------------------------------------

namespace {

// The first `need` bytes of the file at the Windows path; nullopt when it is
// missing, unreadable or shorter. Loading never creates or deletes a file.
std::optional<QByteArray> readHead(const QString& windowsPath, int need) {
  return params::readFileHead(svc::localPath(windowsPath), need);
}

}  // namespace

// Besides filling the image this sets n_, which writeMaschine uses next. Without a table entry n_
// keeps its old value and the name is "standard" with no extension.
bool FactoryParameters::standardLoad(int module, Flow flow) {
  const FactoryMachine m = machine();
  if (auto f = machineFolder(family_, m)) machineFolder_ = *f;
  const auto mod = factoryModule(family_, flow, module, m);
  QString ext;
  if (mod) {
    ext = mod->standardExt;
    n_ = mod->n;
  }
  const QString path = svc::state().paths.machineDataPath + standardFolder(family_, m, machineFolder_) + kStandard +
                       (ext.isEmpty() ? QString() : QStringLiteral(".") + ext);
  const bool classic = family_ == FactoryFamily::Classic;
  // Classic files are read as 32 bytes with no checksum; the others need one byte more. With n_ =
  // 263 that is 264 bytes, with the checksum at index 263.
  const int need = classic ? 32 : n_ + 1;
  const auto bytes = readHead(path, need);
  if (!bytes) return false;
  std::vector<uint8_t>& img = image(module);
  std::copy(bytes->begin(), bytes->end(), img.begin());
  if (classic) return true;
  // Tested over the full length before n_ may drop to 31 below; the other way round, byte 31 would
  // be taken for the checksum. The image has been overwritten even when the test fails.
  const bool good = engine::checksumOf(img.data(), size_t(n_)) == img[size_t(n_)];
  // The charger behind an older head CPU takes one byte less.
  if (family_ == FactoryFamily::Stm32Head && m.subFamily == 1 && module == 12 && chargerWrites31()) n_ = 31;
  return good;
}

// Relies on the caller's n_ and archive folder. It fails when the file cannot be read or is too
// short, and then leaves the image unchanged.
bool FactoryParameters::readArchiv(int module, Flow flow) {
  const auto mod = factoryModule(family_, flow, module, machine());
  QString name = QStringLiteral("archiv");
  if (mod) name = mod->archiveBase + (mod->archiveExt.isEmpty() ? QString() : QStringLiteral(".") + mod->archiveExt);
  const int need = family_ == FactoryFamily::Classic ? 32 : n_ + 1;
  // Folder and name are joined without a separator, so the folder must already end in one.
  const auto bytes = readHead(archivFolder_ + name, need);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), image(module).begin());
  return true;
}

bool FactoryParameters::writeArchiv(int module, const QString& path) {
  const QString local = svc::localPath(path);
  const int need = family_ == FactoryFamily::Classic ? 32 : n_ + 1;
  const std::optional<QByteArray> existingFile = params::readExistingFile(local);
  if (!existingFile) return false;
  const QByteArray& existing = *existingFile;
  // Only a file with content needs the user's consent; an empty one is overwritten without a
  // question. Answering no counts as a failed module.
  if (!existing.isEmpty() && !host_.ask(host_.text(10, 15))) return false;
  // The image over the file's start; a longer file keeps its bytes behind it.
  QByteArray out(reinterpret_cast<const char*>(image(module).data()), need);
  // With 33 bytes to write over a file of 300, bytes 33 to 299 are taken over unchanged.
  if (existing.size() > need) out.append(existing.mid(need));
  // Through the program's own whole-file writer: a short write must fail the
  // module rather than leave a cut archive behind.
  return params::writeFileWhole(local, out).isEmpty();
}

// ---- transfers -----------------------------------------------------------------------------

bool FactoryParameters::transfer(bool read, Job job, int module, int address, int length, int offset) {
  // An offset of 0 or more is the place in the module's image to copy to or from. With -1 the
  // image is not touched, and the caller uses the engine's buffer directly.
  engine::RequestInterface& r = engine_.req();
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  std::vector<uint8_t>& img = image(module);
  engine::JobWaitResult res;
  if (read) {
    r.ReadModule = uint8_t(module);
    r.ReadAddress = address;
    r.ReadLength = int16_t(length);
    // Classic runs with the 8 jobs alone. For the other families the requested width leads the
    // chain and the other width follows.
    if (family_ == FactoryFamily::Classic)
      res = engine::runChain(engine_, r.ReadDone, {Job::Read8, Job::Read8Fetch}, o).wait;
    else if (job == Job::Read16)
      res = engine::runChain(engine_, r.ReadDone, {Job::Read16, Job::Read16Fetch, Job::Read8, Job::Read8Fetch}, o).wait;
    else
      res = engine::runChain(engine_, r.ReadDone, {Job::Read8, Job::Read8Fetch, Job::Read16, Job::Read16Fetch}, o).wait;
    if (res != engine::JobWaitResult::Done) return false;
    // Copied only after the chain is done, so a failed read leaves this part of the image as it
    // was.
    if (offset >= 0) std::copy_n(r.ReadData.begin(), length, img.begin() + offset);
    return true;
  }
  r.WriteModule = uint8_t(module);
  r.WriteAddress = address;
  r.WriteLength = int16_t(length);
  // With offset -1 the caller must have filled WriteData beforehand.
  if (offset >= 0) std::copy_n(img.begin() + offset, length, r.WriteData.begin());
  if (family_ == FactoryFamily::Classic)
    res = engine::runChain(engine_, r.WriteDone, {Job::Write8, Job::Write8Confirm}, o).wait;
  else if (job == Job::Write16)
    res =
        engine::runChain(engine_, r.WriteDone, {Job::Write16, Job::Write16Confirm, Job::Write8, Job::Write8Confirm}, o)
            .wait;
  else
    res =
        engine::runChain(engine_, r.WriteDone, {Job::Write8, Job::Write8Confirm, Job::Write16, Job::Write16Confirm}, o)
            .wait;
  return res == engine::JobWaitResult::Done;
}

bool FactoryParameters::readMaschine(int module) {
  const engine::MachineState& st = engine_.state();
  // Offline there is nothing to read, so archiving fails for each module, whereas writeMaschine
  // reports success offline.
  if (st.OfflineTestMode) return false;
  std::vector<uint8_t>& img = image(module);
  if (family_ == FactoryFamily::Classic) {
    // Module 0 has no image of its own in the machine: its system bytes are read into the engine's
    // buffer and converted for the machine type into the 32 image bytes. No checksum is tested
    // here.
    if (module == 0) {
      if (!transfer(true, Job::Read8, 0, parameters::kSystemByteAddress, parameters::kSystemByteCount, -1))
        return false;
      parameters::SystemBytes bytes{};
      std::copy_n(engine_.req().ReadData.begin(), bytes.size(), bytes.begin());
      parameters::convertReadSystemParameter(selectedMachineType_, bytes, std::span<uint8_t>(img.data(), 32));
      return true;
    }
    // Reads 32 parameter bytes and the checksum at index 32.
    if (!transfer(true, Job::Read8, module, 0, 33, 0)) return false;
    return engine::checksumOf(img.data(), 32) == img[32];
  }
  // Exactly the n + 1 bytes of the image, in pieces of 64.
  const Job job = isHeadModule(family_, module) ? Job::Read16 : Job::Read8;
  // With n_ = 263 there are 264 bytes: four pieces of 64 and a last one of 8 at address 256. With
  // n_ = 32 a single transfer of 33 bytes is enough.
  for (int address = 0; address < n_ + 1; address += 64)
    if (!transfer(true, job, module, address, std::min(64, n_ + 1 - address), address)) return false;
  // Can only be tested once all pieces have arrived, since it covers the whole image.
  return engine::checksumOf(img.data(), size_t(n_)) == img[size_t(n_)];
}

bool FactoryParameters::writeMaschine() {
  const engine::MachineState& st = engine_.state();
  // Offline counts as written, so a load flow then succeeds or fails on its file alone.
  if (st.OfflineTestMode) return true;
  const int module = selectedModule_;
  std::vector<uint8_t>& img = image(module);
  if (family_ == FactoryFamily::Classic) {
    if (module == 0) {
      const parameters::SystemBytes bytes =
          parameters::convertWriteSystemParameter(selectedMachineType_, std::span<const uint8_t>(img.data(), 32));
      // The converted bytes go straight into the engine's buffer; offset -1 keeps transfer() from
      // overwriting them with the image.
      std::copy(bytes.begin(), bytes.end(), engine_.req().WriteData.begin());
      return transfer(false, Job::Write8, 0, parameters::kSystemByteAddress, parameters::kSystemByteCount, -1);
    }
    // The VuzAraz drive takes byte 7 equal to byte 6.
    if (module == 1 && st.TypeVariant[1] == 2) img[7] = img[6];
    // Only the 32 parameter bytes are sent, without a checksum.
    return transfer(false, Job::Write8, module, 0, 32, 0);
  }
  if (isHeadModule(family_, module)) {
    // The head CPU: from address 1, byte 0 and the checksum stay in the machine.
    const int last = family_ == FactoryFamily::Stm32Head ? n_ - 2 : n_ - 1;
    // With n_ = 263 the last address is 261 for Stm32Head and 262 for the hybrid head. Four pieces
    // of 64 start at 1, 65, 129 and 193; the fifth starts at 257 and holds 5 or 6 bytes. A failed
    // piece ends the write, and those before it have already been sent.
    for (int address = 1; address <= last; address += 64)
      if (!transfer(false, Job::Write16, module, address, std::min(64, last - address + 1), address)) return false;
    return true;
  }
  // Stm32Head modules are sent without the checksum byte, hybrid modules with it: n_ = 32 gives 32
  // or 33 bytes, and a charger reduced to n_ = 31 gets 31.
  const int count = family_ == FactoryFamily::Stm32Head ? n_ : n_ + 1;
  return transfer(false, Job::Write8, module, 0, count, 0);
}

}  // namespace addons
