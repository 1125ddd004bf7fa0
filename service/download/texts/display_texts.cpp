/*
 * Sends display-language text files to the machine block by block. sendDisplayTexts asks a
 * TextSequence for the next file, opens it through the shared dataFile(), hands its blocks to the
 * engine in RequestInterface and waits for BlockDone or BlockGivenUp after each. A given-up block
 * sets the sequence back, and sending resumes at block 0 of a file. AbortDisplayTextLoad is the
 * stop flag that the loop, the waits and the closing panels read; the sender raises it itself on a
 * lost line or a file that ends early. It is not cleared here, so a caller has to clear it before
 * a run.
 */
#include "download/texts/display_texts.h"

#include <algorithm>

#include "base/program_state.h"
#include "download/download_image.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

// The entries must stand in slot order without a gap: the sender takes the code at index language
// - 1, so language 5 reads entry 4, "ita", and with the default base name opens "display.ita".
constexpr std::array<DisplayLanguage, 18> kLanguages{{
    {1, "eng", "flagge_grossbritannien.jpg", 21}, {2, "dsch", "flagge_deutschland.jpg", 20},
    {3, "franz", "flagge_frankreich.jpg", 22},     {4, "span", "flagge_spanien.jpg", 23},
    {5, "ita", "flagge_italien.jpg", 24},          {6, "port", "flagge_portugal.jpg", 25},
    {7, "nied", "flagge_niederlande.jpg", 26},     {8, "norw", "flagge_norwegen.jpg", 27},
    {9, "schw", "flagge_schweden.jpg", 28},        {10, "dan", "flagge_daenemark.jpg", 29},
    {11, "fin", "flagge_finnland.jpg", 30},        {12, "poln", "flagge_polen.jpg", 31},
    {13, "ung", "flagge_ungarn.jpg", 32},          {14, "rum", "flagge_rumaenien.jpg", 33},
    {15, "tsch", "flagge_tschechien.jpg", 34},     {16, "tuerk", "flagge_tuerkei.jpg", 35},
    {17, "greek", "flagge_griechenland.jpg", 36},  {18, "rus", "flagge_russland.jpg", 37},
}};

// Any non-empty file opens; the blocks tell when it ends early.
constexpr DownloadTarget kTextFile{TargetKind::HeadCpu, 0, false, 0, kDisplayBlocks, 0, engine::Job::TextBlock};

}  // namespace

const std::array<DisplayLanguage, 18>& displayLanguages() { return kLanguages; }

// start_ keeps the choice as it was made, while next() uses up first_ and second_; givenUp() puts
// them back from it.
TextSequence::TextSequence(const Choice& choice) : start_(choice), first_(choice.first), second_(choice.second) {}

// The first choice goes before the second, and each is marked as used when its file is handed out.
// Outside one-language mode the choices 2 and 5 give language 2 with slot byte 1, then language 5
// with slot byte 2, then nothing.
std::optional<TextSequence::File> TextSequence::next() {
  if (first_ < 1 && second_ < 1) return std::nullopt;
  if (first_ == kAllLanguages) {
    // 19 means that file 18 has been handed out.
    if (n_ == 19) {
      first_ = 0;
      return std::nullopt;
    }
    // The low five bits hold the slot counted from 0, 0x40 stands on the files before the last,
    // and 0x80 marks the restore on one file. With the restore on the first file, language 1 gets
    // 0xC0, language 2 0x41 and language 18 0x11; with it on the last, language 18 gets 0x91.
    uint8_t b = uint8_t(((n_ - 1) & 0x1F) | 0x40);
    if (start_.restore && n_ == (start_.restoreOnLastFile ? 18 : 1)) b |= 0x80;
    if (n_ == 18) b &= 0xBF;
    return File{n_++, b, false};
  }
  if (first_ >= 1 && first_ <= 18) {
    const int lang = first_;
    first_ = 0;
    if (!start_.oneLanguageMode) return File{lang, 1, false};
    // Language 2 goes out as 0x01, or as 0x81 with restore.
    return File{lang, uint8_t(((lang - 1) & 0x1F) | (start_.restore ? 0x80 : 0)), false};
  }
  if (second_ >= 1 && second_ <= 18) {
    const int lang = second_;
    second_ = -1;
    return File{lang, 2, true};
  }
  return std::nullopt;
}

// Has to run before next() is called again. Given up in language 7 of an all-languages run, n_
// returns to 7 and languages 1 to 6 are not repeated; with the single choices 2 and 5, a failure
// in file 5 sends language 2 again as well.
void TextSequence::givenUp(const File& file) {
  if (allLanguages()) {
    n_ = file.language;
    first_ = kAllLanguages;
    return;
  }
  first_ = start_.first;
  if (file.secondList || !start_.oneLanguageMode) second_ = start_.second;
}

QString displayTextFolder(int machineType, uint8_t driveVariant) {
  static const char* const kFolders[] = {"Modul_PIC18\\qv305_355\\", "Modul_PIC18\\Q332T\\", "Modul_PIC18\\tx318_336\\",
                                         "Modul_PIC18\\q355t\\"};
  // The check also guards the index into kFolders; a type outside the range, such as -1, gives an
  // empty string.
  if (machineType < machines::kQvd305_355 || machineType > machines::kQ355TClassic) return QString();
  QString f = QString::fromLatin1(kFolders[machineType]) + QStringLiteral("display\\");
  if (machineType == machines::kQvd305_355 || machineType == machines::kQ355TClassic) f += driveVariant == 2 ? QStringLiteral("vuzaraz\\") : QStringLiteral("dedazu\\");
  return f;
}

engine::Job displayTextJob(uint8_t head, uint8_t service) {
  return head >= 0x22 && service >= 0x22 ? engine::Job::TextBlockFast : engine::Job::TextBlock;
}
bool oneLanguageMode(uint8_t head) { return head >= 0x30; }

TextRunEnd sendDisplayTexts(DownloadFrame& view, const DisplayTextRun& run) {
  DownloadContext& ctx = view.context();
  engine::RequestInterface& r = ctx.req();
  engine::MachineState& s = ctx.st();
  svc::ProgramState& p = *ctx.program;
  ctx.setPacing(kBlockPacingMs);
  view.ProgressBar = QString(50, u' ');
  s.TextRepeatCount = 0;
  TextSequence seq(run.choice);
  ImageFile& file = dataFile();
  auto aborted = [&] { return s.AbortDisplayTextLoad != 0; };
  auto abortNow = [&] {
    s.AbortDisplayTextLoad = 1;
    if (run.abort) run.abort();
  };
  // The text downloads heed their own abort flag.
  const Runner runner(ctx, aborted);
  TextRunEnd result = TextRunEnd::Done;
  bool sent = false;
  // Cleared before anything can end the run, so the caller does not read the mark of an earlier
  // one.
  if (run.blockSent) *run.blockSent = false;
  TransferScope transfer(view);
  const int lastBlock = run.blocksPerFile - 1;
  while (!aborted()) {
    file.close();
    const auto f = seq.next();
    if (!f) {
      if (seq.allLanguages() && run.showFlag) run.showFlag(kAllLanguages);
      break;
    }
    if (run.showFlag) run.showFlag(f->language);
    const QString name = run.baseName + QLatin1Char('.') + QString::fromLatin1(kLanguages[size_t(f->language - 1)].code);
    p.LanguageSlot = f->slotByte;
    if (f->secondList)
      p.SecondTextFileName = name;
    else
      p.TextFileName = name;
    const QString local = svc::localPath(run.textFolder + name);
    if (file.open(local, kTextFile) != ImageFile::OpenResult::Ok) {
      // Missing or empty: the run ends here (an empty file is deleted). The
      // message names the file, so that it can be put there.
      if (run.stm32Panels) {
        view.setPanel(1, view.text(9));
        view.clearPanels23();
      }
      view.showMessage(view.text(f->secondList ? 3 : 2) + QLatin1Char('\n') + local, f->secondList ? kYellow : kRed);
      // This return skips the common end of the function, so pacing and repeat count are put back
      // here.
      ctx.setPacing(kNormalPacingMs);
      view.listEnabled = false;
      view.startEnabled = view.fertigEnabled = false;
      if (view.changed) view.changed();
      s.TextRepeatCount = 0;
      return TextRunEnd::FileMissing;
    }
    r.StatusPollOff = true;
    Block block{};
    const int blocks = run.blocksPerFile + (run.endBlock ? 1 : 0);
    for (int b = 0; b < blocks; ++b) {
      // Kept for every block, the end block included: the engine gives a
      // block up by its number.
      r.BlockNumber = int16_t(b);
      // The end block takes nothing from the file. The others read at 64 * b, so block 3 starts at
      // offset 192.
      if (b == run.blocksPerFile) {
        std::fill(block.begin() + 2, block.end(), uint8_t(0xFF));
      } else if (!file.readData(64 * qint64(b), block)) {
        r.StatusPollOff = false;
        file.close();
        view.showMessage(view.text(4));
        ctx.setPacing(kNormalPacingMs);
        // This raises the abort flag as well, so FileEnded is kept in result to tell this end from
        // an Abbruch: the closing part turns only Done into Aborted.
        abortNow();
        result = TextRunEnd::FileEnded;
        break;
      }
      if (b == run.blocksPerFile) {
        block[0] = block[1] = 0xAA;
      } else {
        block[0] = f->slotByte;
        block[1] = uint8_t(b);
      }
      r.BlockData = block;
      if (!aborted()) {
        sent = true;
        if (run.blockSent) *run.blockSent = true;
      }
      startTextBlock(r, s.OfflineTestMode, run.job);
      // The mask drops the 0x40 and 0x80 marks: 0x42 gives 2 + 1 = 3, the language number.
      const int idx = (f->slotByte & 0x1F) + 1;
      const bool inTime = runner.until(
          [&] { return r.BlockDone || r.BlockGivenUp; }, {.commFailed = false},
          [&] {
            QString first = view.text(5) + QLatin1Char(' ');
            if (seq.allLanguages())
              first += withSignPlace(idx) + QLatin1Char('/') + withSignPlace(18);
            else if (run.choice.oneLanguageMode)
              first += withSignPlace(idx);
            else
              first += withSignPlace(f->slotByte);
            view.setPanel(1, first + QStringLiteral("  ") + view.text(6));
            view.setPanel(2, view.text(7) + QLatin1Char(' ') + withSignPlace(b) + QLatin1Char('/') +
                                 QString::number(lastBlock));
            // The division is done in double, since whole numbers would give 0 up to the last
            // block. Block 64 of 128 gives 64 / 127 * 100 = 50.39, shown as 50.
            const double percent = double(b) / lastBlock * 100.0;
            view.ProgressBar = progressBar(percent);
            view.setPanel(3, view.ProgressBar + withSignPlace(int(percent)) + QStringLiteral(" %  ") + view.text(8));
            if (s.Online == 0 && !aborted()) abortNow();
          });
      if (!inTime && !aborted()) abortNow();
      if (r.BlockGivenUp) {
        // The sequence is set back before the break, so the outer loop closes this file and gets
        // the one to repeat from next().
        seq.givenUp(*f);
        pollBeforeRepeat(r, s, runner);
        break;
      }
      if (aborted() || !r.BlockDone) break;
    }
    r.StatusPollOff = false;
    file.close();
    if (result == TextRunEnd::FileEnded) break;
  }
  file.close();
  r.StatusPollOff = false;
  if (run.stm32Panels && !sent) {
    if (aborted() && result == TextRunEnd::Done) result = TextRunEnd::Aborted;
    view.setPanel(1, view.text(22));
  } else if (aborted()) {
    if (result == TextRunEnd::Done) result = TextRunEnd::Aborted;
    view.setPanel(1, view.text(9));
  } else {
    view.setPanel(1, view.text(10));
  }
  view.clearPanels23();
  // Comes after clearPanels23, because the interrupted text goes into panel 2. It is shown only
  // when a block was handed over.
  if (!aborted()) transfer.finished();
  else if (sent) view.setPanel(2, svc::transferInterruptedText(view.config().transfer));
  ctx.setPacing(kNormalPacingMs);
  view.abbruchEnabled = true;
  s.TextRepeatCount = 0;
  if (view.changed) view.changed();
  return result;
}

void startTextBlock(engine::RequestInterface& r, bool offlineTestMode, engine::Job job) {
  if (offlineTestMode) {
    r.BlockDone = true;
    return;
  }
  // Both answers are cleared before the job starts; one left from the previous block would end the
  // sender's wait at once.
  r.BlockDone = false;
  r.BlockGivenUp = false;
  engine::startJob(r, job);
}

// BlockGivenUp is cleared here because the sender tests it after each wait. Waiting for the idle
// engine keeps the next block from being started while the poll is still running.
void pollBeforeRepeat(engine::RequestInterface& r, engine::MachineState& s, const Runner& runner) {
  r.BlockGivenUp = false;
  ++s.TextRepeatCount;
  engine::startJob(r, engine::Job::StatusPoll);
  runner.until([&] { return engine::idle(r); });
}

}  // namespace download
