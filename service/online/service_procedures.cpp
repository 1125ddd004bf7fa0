/*
 * Carries out service actions on the connected machine: copying an RFID key, resetting maintenance
 * counters and loading EEPROM defaults, in variants for the different controllers. The usual path
 * is to ask the user, show progress, send a request, hide the text and report the end unless the
 * connection was lost. Requests go through write and read, which fill the engine's request block,
 * start a job and block while yielding to the event loop. That block is shared, so requests run
 * one after another and ReadData must be used before the next read.
 */
#include "online/service_procedures.h"

#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "engine/port_router.h"
#include "machines/machine_types.h"
#include "online/hours_counter.h"

namespace online {

using engine::Job;

// Only references are kept, so the engine, port, libraries, dialogs and window must outlive this
// object.
ServiceProcedures::ServiceProcedures(engine::CommEngine& engine, engine::ComPort& port,
                                     engine::ConverterLibraries& libraries, FamilyConnect& family,
                                     ServiceDialogs& dialogs, OnlineWindow& window)
    : eng_(engine), port_(port), libs_(libraries), family_(family), ui_(dialogs), win_(window) {}

bool ServiceProcedures::failed() const { return eng_.req().CommFailed == 1; }

// Polls a flag in the request block that the engine sets during the yields. The result is true
// when the flag is set or the offline test mode is on, and false after a lost connection, the
// bound, or alsoEnd without the flag.
bool ServiceProcedures::waitUnguarded(const bool& flag, const std::function<bool()>& alsoEnd) {
  const engine::MachineState& s = eng_.state();
  const uint32_t start = eng_.now();
  while (!flag && !failed() && !s.OfflineTestMode && !(alsoEnd && alsoEnd())) {
    if (eng_.now() - start >= waitLimitMs) return false;
    win_.yield();
  }
  return flag || s.OfflineTestMode;
}

// With Guard::Chain the engine's runChain waits for the job and its follow-up job; otherwise the
// job is started here and only WriteDone is awaited. In both ways the offline test mode counts as
// done, so the procedures can be played through without a machine.
bool ServiceProcedures::write(Job job, uint8_t module, int32_t address, std::initializer_list<uint8_t> data,
                              Guard guard, bool evenWhenFailed) {
  engine::RequestInterface& r = eng_.req();
  const engine::MachineState& s = eng_.state();
  r.WriteLength = int16_t(data.size());
  r.WriteAddress = address;
  r.WriteModule = module;
  size_t i = 0;
  for (uint8_t b : data) r.WriteData[i++] = b;
  if (guard == Guard::Chain) {
    engine::JobWaitOptions options;
    options.guard = std::chrono::milliseconds(waitLimitMs);
    options.pump = [this] { win_.yield(); };
    const auto result = engine::runChain(eng_, r.WriteDone, {job, engine::followUp(job)}, options).wait;
    return result == engine::JobWaitResult::Done || result == engine::JobWaitResult::Offline;
  }
  // Cleared before the start, or the flag of an earlier write would end the wait at once.
  r.WriteDone = false;
  r.StatusPollOff = true;
  if (!s.OfflineTestMode && (evenWhenFailed || !failed())) engine::startJob(r, job);
  const bool done = waitUnguarded(r.WriteDone);
  r.StatusPollOff = false;
  return done;
}

// Leaves the bytes in ReadData. If the job is not started because of a lost connection or the
// offline test mode, the same condition ends the wait immediately. True therefore does not prove
// that data arrived: the offline test mode gives it as well.
bool ServiceProcedures::read(Job job, uint8_t module, int32_t address, int16_t length,
                             const std::function<bool()>& alsoEnd) {
  engine::RequestInterface& r = eng_.req();
  r.ReadModule = module;
  r.ReadAddress = address;
  r.ReadLength = length;
  r.ReadDone = false;
  r.StatusPollOff = true;
  if (!failed() && !eng_.state().OfflineTestMode) engine::startJob(r, job);
  const bool done = waitUnguarded(r.ReadDone, alsoEnd);
  r.StatusPollOff = false;
  return done;
}

void ServiceProcedures::CopyRfidKey() {
  // Checked like every other procedure: without a connection the write's
  // wait would have nothing to end it.
  if (eng_.state().Online != 1) {
    ui_.notOnline();
    return;
  }
  if (!ui_.ask(QStringLiteral("RFID Schlüssel kopieren?"))) return;
  ui_.showProgress(QStringLiteral("RFID-Tag wird kopiert, Displayanweisungen beachten"));
  write(Job::Write16, 1, 405, {0, 0}, Guard::Chain);
  ui_.hideMessage();
}

// One set of values for the whole program; the resets use it only in supervisor mode and otherwise
// write zeros.
MaintenanceReset& maintenanceReset() {
  static MaintenanceReset value;
  return value;
}

void ServiceProcedures::ResetMaintenanceCounterClassic() {
  const engine::MachineState& s = eng_.state();
  if (!ui_.ask(ui_.text(13, 6))) return;
  ui_.showProgress(ui_.text(13, 7));
  const uint8_t L = s.SupervisorMode ? maintenanceReset().MaintenanceValueLow : 0;
  const uint8_t H = s.SupervisorMode ? maintenanceReset().MaintenanceValueHigh : 0;
  // The same pair goes out three times: low 44 and high 1 give 44, 1, 44, 1, 44, 1.
  write(Job::Write16, 0, 561, {L, H, L, H, L, H}, Guard::None, true);
  ui_.hideMessage();
  if (failed()) return;
  ui_.showEnd(ui_.text(13, 8));
}

void ServiceProcedures::ResetMaintenanceCounterHybridmodul() {
  const engine::MachineState& s = eng_.state();
  if (!ui_.ask(ui_.text(13, 6))) return;
  ui_.showProgress(ui_.text(13, 7));
  const uint8_t L = s.SupervisorMode ? maintenanceReset().MaintenanceValueLow : 0;
  const uint8_t H = s.SupervisorMode ? maintenanceReset().MaintenanceValueHigh : 0;
  // Here the pair is sent once, after two zero bytes.
  write(Job::Write16, 0, 600, {0, 0, L, H}, Guard::None);
  ui_.hideMessage();
  if (failed()) return;
  ui_.showEnd(ui_.text(13, 8));
}

void ServiceProcedures::ResetMaintenanceCounterStm32() {
  engine::MachineState& s = eng_.state();
  if (!ui_.ask(ui_.text(13, 6))) return;
  // The write needs parameter mode, which is requested only if the machine is not in it yet.
  if (!s.ParameterMode) {
    RequestParamode(eng_);
    // Ends on the mode, a lost connection, the offline test mode or the
    // bound; a machine that never reports the mode is a refusal.
    const uint32_t start = eng_.now();
    while (!s.ParameterMode && !failed() && !s.OfflineTestMode && eng_.now() - start < waitLimitMs) win_.yield();
    if (failed()) return;
    if (!s.ParameterMode) {
      ui_.showEnd(ui_.text(1, 31));
      return;
    }
  }
  ui_.showProgress(ui_.text(13, 7));
  write(Job::Write16, 1, 600, {0, 0, 0}, Guard::Chain);
  // Comes before the check for a lost connection, so the service function is ended in that case
  // too.
  ui_.endServiceFunction();
  ui_.hideMessage();
  if (failed()) return;
  ui_.showEnd(ui_.text(13, 8));
}

void ServiceProcedures::ResetMaintenanceCounterMervo() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  if (!ui_.ask(ui_.text(13, 6))) return;
  if (!s.ParameterMode) family_.ParamodeOnMervo();
  // The parameter list of the model tells the converter the objects.
  const int base = s.CanActive ? 90 : 77;
  static const char* const models[] = {"Parameter_Q12S", "Parameter_Q12N", "Parameter_Q17N",
                                       "Parameter_Q21T", "Parameter_Q26N", "Parameter_Q318N"};
  // The index is the distance from kQ12S, so the machine codes must be consecutive and in the
  // order of the table. For a type outside the range lastModel_ keeps its earlier value.
  if (s.MachineType >= machines::kQ12S && s.MachineType <= machines::kQ318N)
    lastModel_ = QString::fromLatin1(models[s.MachineType - machines::kQ12S]);
  if (s.CanActive && !lastModel_.isEmpty()) {
    // The list is emptied first, so the converter holds the descriptions of this model only.
    libs_.quendaConvClearParameterList();
    const QString path = ui_.mervoParameterList(lastModel_ + QStringLiteral("_CAN.txt")) + QStringLiteral("@");
    libs_.quendaConvAddParameterDescription(path.toStdString(), 0);
  }
  ui_.showProgress(ui_.text(13, 7));
  // The address is 90 + 49 = 139 with CanActive and 77 + 49 = 126 without it.
  read(Job::Read8, s.ControllerNode, base + 49, 2);
  // A lost connection leaves the progress text to the connection-lost handling.
  if (failed()) return;
  // The two bytes just read are written back behind two zeros: 5 and 2 read give 0, 0, 5, 2.
  write(Job::Write8, s.ControllerNode, 122, {0, 0, r.ReadData[0], r.ReadData[1]}, Guard::Chain);
  const bool open = port_.getComOpen();
  (void)port_.takeFailure();
  // Parameter mode is left here even if it was already on when the procedure began.
  if (s.ParameterMode && open) family_.ParamodeOffMervo();
  ui_.hideMessage();
  if (failed()) return;
  ui_.showEnd(ui_.text(13, 8));
}

void ServiceProcedures::LoadEepromDefaultsClassic() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  if (!ui_.ask(ui_.text(5, 10) + QStringLiteral("\n") + ui_.text(5, 11))) return;
  if (!ui_.ask(ui_.text(5, 12))) return;
  ui_.showProgress(ui_.text(5, 14));
  // The operating hours survive the reset in the settings: the head CPU's
  // from module 0, the clean module's when module 2 is on the bus.
  const bool headRead =
      read(Job::Read16, kHeadCounterModule, kHeadCounterAddress, kCounterLength) && !s.OfflineTestMode;
  if (failed()) return ui_.hideMessage();
  // Formats whatever ReadData holds at the call, so it must run before the next read: the bytes
  // 30, 16, 1 give 16 + 256 * 1 = 272 hours and the text "272h30m".
  const auto hours = [&r] {
    const HoursCounter c = hoursCounterOf(r.ReadData.data());
    return QString::number(c.hours) + QStringLiteral("h") + QString::number(c.minutes) + QStringLiteral("m");
  };
  const QString head = hours();
  // headRead is false in the offline test mode, where read succeeds without data; stored hours are
  // then not overwritten.
  if (headRead) ui_.storeSetting(QStringLiteral("BS-KopfCpu"), head);
  // The module may drop off the bus during the read, so its wait also ends when TypePresent[2] is
  // cleared.
  if (s.TypePresent[2]) {
    const bool cleanRead =
        read(Job::Read8, kCleanCopyModule, kCleanCopyAddress, kCounterLength, [&s] { return !s.TypePresent[2]; }) &&
        !s.OfflineTestMode;
    if (failed()) return ui_.hideMessage();
    if (cleanRead && r.ReadDone) ui_.storeSetting(QStringLiteral("BS-Cleanmodul"), hours());
  }
  ui_.showProgress(ui_.text(5, 15));
  r.StatusPollOff = true;
  if (!failed() && !s.OfflineTestMode) engine::startJob(r, Job::LoadDefaults);
  const uint32_t start = eng_.now();
  // This job has no done flag to wait for. The loop watches the job itself and then its
  // confirmation, and ends when neither is pending.
  while ((engine::jobPending(r, Job::LoadDefaults) ||
          (engine::jobPending(r, Job::LoadDefaultsConfirm) && !failed() && !s.OfflineTestMode)) &&
         !failed() && eng_.now() - start < waitLimitMs)
    win_.yield();
  r.StatusPollOff = false;
  ui_.hideMessage();
  if (failed()) return;
  ui_.showEnd(ui_.text(5, 13));
}

void ServiceProcedures::LoadEepromDefaultsStm32() {
  if (!ui_.ask(ui_.text(5, 16))) return;
  ui_.showProgress(ui_.text(5, 15));
  write(Job::Write16, 1, 700, {0, 0}, Guard::Chain);
  ui_.hideMessage();
  if (failed()) return;
  ui_.showEnd(ui_.text(5, 13));
}

void ServiceProcedures::LoadEepromDefaultsMervo() {
  if (!ui_.ask(ui_.text(5, 16))) return;
  ui_.showProgress(ui_.text(13, 11));
  // Address 2 of the controller node is also where FamilyConnect::writeParamode switches parameter
  // mode; here it receives a different pair of bytes.
  write(Job::Write8, eng_.state().ControllerNode, 2, {64, 101}, Guard::Chain);
  ui_.hideMessage();
  if (failed()) return;
  ui_.showEnd(ui_.text(13, 12));
}

}  // namespace online
