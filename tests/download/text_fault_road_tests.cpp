// The road back after a fault for the display-text windows, through the
// program's own start path: the main window, MSComm1 on a pseudo-terminal,
// the simulated controller, the display-text tile opening the window of the
// connected machine (the classic head CPU's texts, the hybrid module's
// display content). Program time is virtual; the user answers a message only
// after ten seconds of it.
//
// One row per window and fault in the middle of a language file: the message
// that names the fault stays until it is answered, the main window is usable
// (offline with its centre after a loss, still online otherwise), going
// online again and sending the same language brings the whole file, no
// window is left greyed and the program idles afterwards.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

#include "download/texts/display_texts.h"
#include "download/texts/frm_load_display.h"
#include "download/texts/frm_load_texte.h"
#include "main_window_on_line.h"

using namespace download;
using namespace faultroad;

namespace {

// The text block (counted from 0) after which the fault meets the run.
constexpr int kTextFaultBlock = 8;
// The language the user picks in the first list.
constexpr int kLanguage = 1;

// A machine whose display-text window the tile opens.
struct TextMachine {
  svc::WindowId window;
  int machineType;
  int blocks;  // blocks of one language file
};

const TextMachine& textMachine(int i) {
  static const TextMachine table[] = {
      {svc::WindowId::frmLoadTexte, 0, kDisplayBlocks},
      {svc::WindowId::M_Hybridmodul_LoadDisplay, 50, 32},
  };
  return table[i];
}

QByteArray languageFile(int blocks) {
  QByteArray file(blocks * 64, 0);
  for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(0x20 + (i * 3 + i / 64) % 0x5F));
  return file;
}

bool isTextBlock(const sim::Request& q) { return q.command() == 200 || q.command() == 202; }

class TextFaultRoad : public MainWindowOnLine {
 protected:
  void SetUp() override {
    MainWindowOnLine::SetUp();
    if (HasFatalFailure()) return;
    registerLoadTexteWindow();
    registerLoadDisplayWindows();
    // Abbruch during the run: the first question is answered "Nein".
    refusedQuestions_ = 1;
  }
  const TextMachine& machine() const { return textMachine(GetParam().machine); }
  int machineType() const override { return machine().machineType; }
  void configure(sim::ClassicController& c) override {
    if (machine().machineType == 50) c.setBusConfiguration(2, {{0x0F, 0x30}, {0x08, 0x30}}, 50, 0x00);
  }

  QWidget* textWindow() const {
    return svc::WindowRegistry::instance().existing(machine().window);
  }
  template <typename T>
  static T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
  }
  static QPushButton* startButton(QWidget* w) {
    QPushButton* b = child<QPushButton>(w, "Start");
    return b ? b : child<QPushButton>(w, "start");
  }
  static QString panel(QWidget* w, int column) {
    QLabel* l = child<QLabel>(w, QStringLiteral("Spalte%1").arg(column).toLatin1().constData());
    return l ? l->text() : QString();
  }
  // The folder the window reads its language files from.
  QString textFolder() const {
    if (auto* d = dynamic_cast<FrmLoadDisplay*>(textWindow())) return d->model().textFolder();
    return svc::state().paths.machineDataPath + displayTextFolder(0, svc::machineState().TypeVariant[1]);
  }
  void writeLanguageFiles() {
    const QString local = svc::localPath(textFolder());
    ASSERT_TRUE(QDir().mkpath(local));
    for (const DisplayLanguage& l : displayLanguages()) {
      QFile f(local + QStringLiteral("/display.") + QString::fromLatin1(l.code));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(languageFile(machine().blocks));
    }
  }
  int blocksSince(size_t from) const {
    const auto all = line_->ctl.requests();
    return int(std::count_if(all.begin() + long(std::min(from, all.size())), all.end(), isTextBlock));
  }
  int blocksArrived() const { return blocksSince(0); }
  // The wire number of text block `index` of the file under way: its slot
  // byte, then its index.
  int wireNumber(int index) const {
    const auto slotBytes = line_->ctl.textSlotBytes();
    return (slotBytes.empty() ? 0 : slotBytes.back()) | (index << 8);
  }

  void act() override {
    if (answerQuestion()) return;
    QWidget* w = textWindow();
    if (!w || !w->isVisible()) return;
    if (phase_ == Phase::Choose) {
      // Nothing may be greyed: the machine list and the language list, then Start.
      auto* machines = child<QComboBox>(w, "Maschinentyp");
      auto* languages = child<QComboBox>(w, "Sprache1");
      greyed_ |= !machines->isEnabled() || !languages->isEnabled() || machines->currentIndex() < 0;
      if (panelsAtOpening_.isEmpty()) panelsAtOpening_ = panel(w, 1) + QLatin1Char('|') + panel(w, 2);
      if (!filesWritten_) {
        filesWritten_ = true;
        writeLanguageFiles();
      }
      languages->setCurrentIndex(kLanguage);
      emit languages->activated(kLanguage);
      if (!startButton(w)->isEnabled()) {
        greyed_ = true;
        phase_ = Phase::GaveUp;
        w->close();
        return;
      }
      phase_ = Phase::Running;
      startedAt_ = line_->ctl.requests().size();
      QTimer::singleShot(0, startButton(w), &QPushButton::click);
      return;
    }
    const int sent = blocksSince(startedAt_);
    const Fault fault = GetParam().fault;
    if (phase_ == Phase::Running && !faultDone_ && attempt_ == 1 && sent >= kTextFaultBlock) {
      faultDone_ = true;
      faultAt_ = clock_.now();
      if (fault == Fault::Silent) line_->ctl.silenceFromBlock(wireNumber(sent + 1));
      if (fault == Fault::Refused) line_->ctl.queueBlockFault(wireNumber(sent + 1), sim::Fault::Refused);
      if (!hangUpOrClose(w) && fault == Fault::Abbruch) {
        abbruchAt_ = sent;
        QTimer::singleShot(0, child<QPushButton>(w, "Abbruch"), &QPushButton::click);
      }
      return;
    }
    // "Nein" let the run go on; a few blocks later the user asks again and agrees.
    // (Once: the click is queued, and the user may act again before it lands.)
    if (phase_ == Phase::Running && fault == Fault::Abbruch && attempt_ == 1 && questions_.size() == 1 &&
        !askedAgain_ && (sent >= abbruchAt_ + 3 || svc::state().RunningTransfer == svc::Transfer::None)) {
      askedAgain_ = true;
      wentOnAfterNein_ = sent >= abbruchAt_ + 3;
      QTimer::singleShot(0, child<QPushButton>(w, "Abbruch"), &QPushButton::click);
      return;
    }
    if (phase_ == Phase::Running && child<QPushButton>(w, "Fertig")->isEnabled()) {
      phase_ = Phase::Done;
      QTimer::singleShot(0, child<QPushButton>(w, "Fertig"), &QPushButton::click);
      return;
    }
    // After an Abbruch the window stays with its end texts; the user reads them and closes it.
    if (phase_ == Phase::Running && attempt_ == 1 && fault == Fault::Abbruch && questions_.size() == 2 &&
        svc::state().RunningTransfer == svc::Transfer::None && !aborted_) {
      aborted_ = true;
      endText_ = panel(w, 1) + QLatin1Char('|') + panel(w, 2);
      // The window stays for a new start: nothing the run disabled is left so.
      for (const char* name : {"Maschinentyp", "Sprache1", "RestoreSprache", "Start", "start", "Abbruch"})
        if (QWidget* c = child<QWidget>(w, name); c && c->isVisible() && !c->isEnabled()) greyedAfterAbbruch_ << name;
      grab(svc::windowName(machine().window) + QStringLiteral("_after_Abbruch"), w);
      QTimer::singleShot(0, child<QPushButton>(w, "Abbruch"), &QPushButton::click);
    }
  }

  // One run of the display-text tile: returns when the window is gone.
  void runTextTile(int attempt) {
    attempt_ = attempt;
    phase_ = Phase::Choose;
    window().Imagetool_Click(6);
  }

  enum class Phase { Choose, Running, Done, GaveUp };
  Phase phase_ = Phase::Done;
  int attempt_ = 0;
  size_t startedAt_ = 0;
  svc::Clock::Duration faultAt_{};
  int abbruchAt_ = 0;
  bool wentOnAfterNein_ = false;
  bool aborted_ = false;
  bool greyed_ = false;
  bool filesWritten_ = false;
  QString panelsAtOpening_;
  QStringList greyedAfterAbbruch_;
  bool askedAgain_ = false;
  QString endText_;
};

TEST_P(TextFaultRoad, MessageStaysMainWindowUsableAndTheRepeatArrivesWhole) {
  const Row& row = GetParam();
  const TextMachine& m = machine();
  engine::MachineState& st = svc::machineState();
  goOnline();
  if (HasFatalFailure()) return;

  runTextTile(1);
  EXPECT_TRUE(faultDone_) << "the run reached block " << kTextFaultBlock;
  if (row.fault == Fault::Close)
    EXPECT_LT(clock_.now() - faultAt_, std::chrono::seconds(5)) << "the run ended with its window, not on a guard";
  EXPECT_FALSE(greyed_);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  const QString interrupted = svc::transferInterruptedText(svc::Transfer::Texts);
  grab(svc::windowName(m.window) + QString::fromLatin1(row.name));

  if (loses(row.fault)) {
    // The loss is named, with the broken text download, and the user answered it.
    ASSERT_EQ(messages().size(), 1) << messages().join('|').toStdString();
    EXPECT_EQ(messages().front(), svc::languageTable().text(1, 37) + QStringLiteral("\n") + interrupted);
    expectOfflineWithCentre();
    if (row.fault == Fault::HangUp) newLine(false);
    else line_->ctl.returnToLine(false);
    goOnline();
    if (HasFatalFailure()) return;
  } else {
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    EXPECT_EQ(st.Online, 1) << "an Abbruch or a closed window keeps the connection";
    EXPECT_TRUE(window().Frame_on_offline()->isVisible());
    EXPECT_LT(blocksArrived(), m.blocks) << "the run stopped where the user left it";
    if (row.fault == Fault::Abbruch) {
      ASSERT_EQ(questions_.size(), 2) << "asked before the transfer is stopped, each time";
      EXPECT_EQ(questions_.front(), svc::transferAbortQuestion(svc::Transfer::Texts));
      EXPECT_TRUE(wentOnAfterNein_) << "\"Nein\" lets the transfer go on";
      EXPECT_TRUE(endText_.endsWith(QLatin1Char('|') + interrupted)) << endText_.toStdString();
      EXPECT_TRUE(greyedAfterAbbruch_.isEmpty()) << greyedAfterAbbruch_.join(',').toStdString();
    }
  }

  // The same language again, at once, without a restart of the program.
  clearOpened();
  faultDone_ = true;
  panelsAtOpening_.clear();
  runTextTile(2);
  // The window opened again with the end of the broken run in its panels.
  EXPECT_EQ(panelsAtOpening_, svc::languageTable().text(7, 9) + QLatin1Char('|') + interrupted);
  EXPECT_FALSE(greyed_) << "the repeat found its window usable";
  EXPECT_EQ(phase_, Phase::Done);
  EXPECT_GE(blocksSince(startedAt_), m.blocks);
  const auto slotBytes = line_->ctl.textSlotBytes();
  ASSERT_FALSE(slotBytes.empty());
  const auto store = line_->ctl.textStore(slotBytes.back() & 0x1F);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(store.data()), m.blocks * 64), languageFile(m.blocks));
  EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
  EXPECT_EQ(st.Online, 1);
  expectIdle();
}

// Every fault on machine `machine` of the table ("Nein" to the question is part of the Abbruch row).
std::vector<Row> everyTextFault(int machine) {
  return {Row{"HangUp", Fault::HangUp, machine}, Row{"Silent", Fault::Silent, machine},
          Row{"Refused", Fault::Refused, machine}, Row{"Abbruch", Fault::Abbruch, machine},
          Row{"CloseWindow", Fault::Close, machine}};
}

INSTANTIATE_TEST_SUITE_P(ClassicTexts, TextFaultRoad, ::testing::ValuesIn(everyTextFault(0)), rowName);
INSTANTIATE_TEST_SUITE_P(HybridModuleContent, TextFaultRoad, ::testing::ValuesIn(everyTextFault(1)), rowName);

}  // namespace
