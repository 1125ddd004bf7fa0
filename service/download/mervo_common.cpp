#include "download/mervo_common.h"

#include "base/program_state.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

const MervoModel kModels[kMervoModels] = {
    {30, "q12s\\", "q12s.jpg", "q12sMask.jpg", "Q12S"},
    {31, "q12n\\", "q12n.jpg", "q12nMask.jpg", "Q12N"},
    {32, "q17n\\", "q17n.jpg", "q17nMask.jpg", "Q17N"},
    {33, "q21t\\", "q21t.jpg", "q21tMask.jpg", nullptr},
    {34, "q26n\\", "q26n.jpg", "q26nMask.jpg", "Q26N"},
    {35, "q318n\\", "q318n.jpg", "q318nMask.jpg", "Q318N"},
};

QString pictureFolder(const DownloadContext& c) {
  const svc::ProgramState& p = *c.program;
  return p.paths.installDrive + p.paths.productFolder + QStringLiteral("Grafik\\Maschinen\\");
}

QByteArray ansi(const QString& path) { return path.toLatin1(); }

// Waits until the converter reports no active transfer of `t`'s kind,
// bounded by five minutes of program time; a lost connection or the closing
// of every window ends it at once (nothing is left to wait for then).
void awaitConverterIdle(DownloadContext& ctx, engine::ConverterLibraries& libraries, const ConverterTransfer& t) {
  // The converter has no way to stop a transfer: one the window gave up
  // (Abbruch, its closing) goes on inside it, and a new start is refused
  // while it runs. The window's work ends only once the converter reports no
  // active transfer (a lost link ends it as a failure).
  Runner(ctx).until(
      [&] {
        uint8_t p = 0;
        const int32_t result = t.kind == ConverterTransferKind::Firmware
                                   ? libraries.quendaConvGetFirmwareDownloadProgress(&p)
                                   : libraries.quendaConvGetBlockDownloadProgress(&p);
        return result != 0 || p >= 100;
      },
      {.abort = false, .linkLost = true}, {}, std::chrono::minutes(5));
}

}  // namespace

const MervoModel& mervoModel(int entry) { return kModels[entry >= 0 && entry < kMervoModels ? entry : 0]; }

QStringList mervoEntryTexts(const DownloadContext& context) {
  const auto& names = machines::machineNameTables().MervoMachineNames;
  const QString head = context.text ? context.text(2, 12) : QString();
  QStringList out;
  for (int i = 1; i <= kMervoModels; ++i) out << head + QStringLiteral("  [") + names[size_t(i)] + QStringLiteral("]");
  return out;
}

QString mervoMachineFolder(int entry) {
  return QStringLiteral("mervo\\") + QString::fromLatin1(mervoModel(entry).folder);
}

QString mervoPicturePath(const DownloadContext& context, int entry) {
  return pictureFolder(context) + QString::fromLatin1(mervoModel(entry).picture);
}

QString mervoMaskPath(const DownloadContext& context, int entry) {
  return pictureFolder(context) + QString::fromLatin1(mervoModel(entry).mask);
}

void playMervoModel(DownloadContext& context, int entry) {
  const MervoModel& m = mervoModel(entry);
  engine::MachineState& s = context.st();
  s.MachineType = int16_t(m.machineType);
  s.MachineName = m.offlineName ? QString::fromLatin1(m.offlineName) : machines::machineNameTables().MervoMachineNames[4];
}

QString callNumbersText(const ConverterCalls& calls) {
  return QStringLiteral("AufrufNr/canretval:") + withSignPlace(calls.call) + QLatin1Char('/') +
         withSignPlace(calls.result);
}

void showRunEnd(DownloadFrame& frame, const QString& abortPanel2, const QString& abortPanel3) {
  DownloadContext& ctx = frame.context();
  engine::MachineState& s = ctx.st();
  if (s.AbortDownload) {
    engine::startJob(ctx.req(), engine::Job::EndOfDownload);
    frame.setPanel(2, abortPanel2);
    frame.setPanel(1, frame.text(9));
    frame.setPanel(3, abortPanel3);
    frame.appendLog(frame.text(9));
    frame.reportBrokenTransfer();
  } else {
    s.BusConfigValid = false;
    frame.setPanel(1, frame.text(10));
    frame.clearPanels23();
    frame.appendLog(frame.text(10));
  }
}

bool converterRefusesPath(const QString& localPath) { return localPath.contains(QLatin1Char('@')); }

bool runConverterTransfer(DownloadFrame& frame, engine::ConverterLibraries& libraries, const ConverterTransfer& t,
                          ConverterCalls& calls, const std::function<int()>& seconds, const bool& finished) {
  DownloadContext& ctx = frame.context();
  engine::MachineState& s = ctx.st();
  engine::RequestInterface& r = ctx.req();
  const auto now = [&] { return seconds ? seconds() : 0; };
  const QByteArray path = ansi(t.localPath);
  const std::string_view view(path.constData(), size_t(path.size()));
  if (!s.OfflineTestMode) {
    calls.result = t.kind == ConverterTransferKind::Firmware ? libraries.quendaConvStartFirmwareDownload(view)
                                                              : libraries.quendaConvStartBlockDownloadFile(view, t.startAddress);
    calls.call = t.startCall;
    if (calls.result != 0) s.AbortDownload = true;
  }
  calls.progress = 0;
  // While the converter sends, the machine holds a part of the new content.
  TransferScope transfer(frame);
  const bool started = !s.OfflineTestMode && !s.AbortDownload;
  int mark = now();
  const auto redraw = [&] {
    frame.ProgressBar = progressBar(calls.progress);
    frame.setPanel(3, frame.ProgressBar + withSignPlace(calls.progress) + QStringLiteral(" %  ") + frame.text(8));
  };
  bool reached = false;
  // Polls until the converter ends the transfer or the user stops the
  // window: the converter reports a lost link as a failure itself.
  const auto poll = [&] {
    if (reached || finished || s.AbortDownload) return;
    if (!r.TelegramSent) {
      if (s.OfflineTestMode) {
        if (now() != mark && calls.progress < 100) calls.progress = uint8_t(calls.progress + 10);
      } else {
        uint8_t p = 0;
        calls.result = t.kind == ConverterTransferKind::Firmware ? libraries.quendaConvGetFirmwareDownloadProgress(&p)
                                                                  : libraries.quendaConvGetBlockDownloadProgress(&p);
        calls.call = t.progressCall;
        if (calls.result == 0) calls.progress = p > 100 ? 100 : p;
      }
      if (calls.result != 0) {
        s.AbortDownload = true;
        return;
      }
      if (now() != mark) {
        mark = now();
        redraw();
      }
    }
    if (calls.progress == 100) {
      redraw();
      reached = true;
    }
  };
  const Runner run(ctx);
  run.until([&] { return reached || finished; }, {.commFailed = false}, poll, std::nullopt);
  if (s.ClosingAllForms && !reached) s.AbortDownload = true;
  if (reached && !s.AbortDownload) transfer.finished();
  if (started && !reached && calls.result != 0 && !s.ClosingAllForms) {
    // The converter gave the transfer up: when it did so because the line or
    // the machine is gone (a silent machine misses its heartbeats for about a
    // second), the cycle reports the loss within a few seconds, and it is the
    // loss of this transfer.
    run.pause(std::chrono::seconds(5), {.abort = false, .linkLost = true});
  }
  if (started && !reached && calls.result == 0) awaitConverterIdle(ctx, libraries, t);
  return reached && !s.AbortDownload;
}

bool confirmConverterTransfer(DownloadContext& context, engine::ConverterLibraries& libraries,
                              const ConverterTransfer& t, ConverterCalls& calls) {
  engine::MachineState& s = context.st();
  if (s.OfflineTestMode) return true;
  uint8_t p = 0;
  calls.result = t.kind == ConverterTransferKind::Firmware ? libraries.quendaConvGetFirmwareDownloadProgress(&p)
                                                            : libraries.quendaConvGetBlockDownloadProgress(&p);
  calls.call = t.progressCall;
  if (calls.result == 0 && p == 100) return true;
  // Still running after 100 breaks the converter's word: the transfer
  // cannot be counted finished.
  s.AbortDownload = true;
  return false;
}

}  // namespace download
