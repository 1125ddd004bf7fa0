#pragma once
// mervoTextDownload without its window: the display texts (language groups A
// and B) and the display graphics of the Mervo compact controller. Over the
// serial link every language file goes out after its own text-area request as
// blocks numbered from 20480 plus the language's offset (job 202), a graphic
// from 20480 (job 213); the run ends with the wait for the controller to leave
// its display mode, an identification and a reconnect. With the CANopen
// converter the converter joins the group-A CAN folder into "complete.bin" and
// sends it from 20480, or sends a graphic from 21760, while the window polls
// its progress.
#include <QString>

#include <cstdint>
#include <functional>

#include "download/stepped_download.h"

namespace engine {
class ConverterLibraries;
}

namespace download {

inline constexpr int kMervoTextBase = 20480;
inline constexpr int kMervoGraphicCanBase = 21760;
inline constexpr qint64 kMervoTextMinimum = 2048;
inline constexpr engine::Job kMervoTextJob = engine::Job::TextBlockFast;
inline constexpr engine::Job kMervoGraphicJob = engine::Job::FirmwareBlockSecond;

// The language number at the start of a file name ("03_A_E" -> 3); 0 when
// there is none or it is above 20.
int mervoLanguageNumber(const QString& fileName);
// The first block number of a text file of list entry `entry` (entries 4 and
// 5 have 20-character lines: 64 blocks a language, the others 32).
int mervoTextFirstBlock(const QString& fileName, int entry);

class MervoTextDownload : public SteppedDownload {
 public:
  explicit MervoTextDownload(DownloadContext& context);

  // ---- what the window shows beyond the frame --------------------------------
  bool textSelected = true;     // FrameGrafik: Text / Grafik
  bool grafikSelected = false;
  bool grafikEnabled = false;
  bool frameGrafikEnabled = true;
  bool groupB = false;          // FrameSprachgruppe: Sprachgruppe_A / Sprachgruppe_B
  bool alleSprachen = false;
  bool frameSprachgruppeVisible = true;

  // ---- what the window reaches of the program ---------------------------------
  // SecondsCounter1 and its reset.
  std::function<int()> seconds1;
  std::function<void()> resetSeconds1;
  // The converter binding of the CANopen path (unset: every call fails).
  engine::ConverterLibraries* converter = nullptr;

  // ---- handlers ----------------------------------------------------------------
  void prepare() override;
  void chooseRow(int row);
  void clickText();
  void clickGrafik();
  void clickGroupA();
  void clickGroupB();
  void clickAlleSprachen(bool ticked);
  void start() override;

  // ---- what tests read ------------------------------------------------------------
  int callNumber() const { return callNumber_; }
  int converterResult() const { return converterResult_; }
  int nakRun() const { return nakRun_; }
  int nakTotal() const { return nakTotal_; }
  QString currentFile() const { return currentFile_; }

 protected:
  // The layout's choices: the graphic hides the language groups; over
  // CANopen the whole group-A folder goes, so neither groups nor files show.
  void resetForShowing() override;
  // The serial sender counts the refused blocks itself.
  int refusedRun() const override { return nakRun_; }
  void clearRefusedRun() override { nakRun_ = 0; }

 private:
  enum class Outcome { Sent, Short, Aborted };
  bool canMode() const;
  void showFolder();
  // Sprachgruppe_A or Sprachgruppe_B: its folder's files, one at a time.
  void chooseGroup(bool b);
  bool handshake();
  void runAllLanguages();
  Outcome sendDisplaytexte(bool closingOnly);
  void serialPass();
  void offlineStep();
  // The controller leaves its display-text mode, after the serial blocks and
  // after the converter's transfer alike: its status is queried until the
  // mode bit is gone, then it is identified and connected again. One step
  // per free pass; true once done. `playOffline`: offline test mode plays
  // the disconnect the machine would make.
  bool leavePass(bool playOffline);
  void showProgress();
  void endSerial();
  void sendDisplaytexteCan();
  bool closingPass();
  void connectMervo();
  void playOfflineDisconnect();
  void playOfflineReconnect();
  QString mappedPath(const QString& windowsPath) const;
  int sec2() const { return seconds ? seconds() : 0; }
  int sec1() const { return seconds1 ? seconds1() : 0; }

  // Serial sender.
  int state_ = 0;
  int index_ = 0;
  int number_ = 0;
  int total_ = 0;
  int tickMark_ = 0;
  int tickCount_ = 0;
  int firstNumber_ = kMervoTextBase;
  Block block_{};
  int nakRun_ = 0;
  int nakTotal_ = 0;
  int fileListIndex_ = 0;
  bool allLanguagesDone_ = false;
  bool runIncomplete_ = false;  // a short file or an empty folder ended an all-languages run
  QString currentFile_;
  // CANopen sender.
  int callNumber_ = 0;
  int converterResult_ = 0;
  int closingStep_ = 0;
  // Leaving the display-text mode, shared by both senders.
  enum class Leave { Query, Answer, Identify, Left };
  Leave leave_ = Leave::Query;
};

}  // namespace download
