#pragma once
// KompaktTest without its window: the communication test of a single compact
// or hybrid controller. It resets the communication state and addresses the
// controller, reads or writes 1 to 14 bytes at a one-byte address (once or
// cyclically) and loads the boot loader, a firmware image and, on request,
// a text file in 64-byte download blocks. The window shows the fields below
// and hands its clicks and edits on.
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "download/download_frame.h"
#include "download/download_image.h"

namespace download {

// One entry box of the window: its text and whether it takes input.
struct TestBox {
  QString text;
  bool enabled = false;
};

class KompaktTest {
 public:
  explicit KompaktTest(DownloadContext& context);

  // ---- what the window shows ---------------------------------------------------
  QString TextModulAdresse;
  QString Modultyp, Modulvariante, Modulversion;
  bool OptionLesen = false, OptionSchreiben = false;
  bool optionsEnabled = true;
  TestBox TextAdresse{QStringLiteral("0"), true};
  TestBox TextAnzahl{QString(), true};
  TestBox TextDatenLow, TextDatenHigh;
  std::array<TestBox, 6> TextDatenLowBlock{}, TextDatenHighBlock{};
  bool singleEnabled = false, zyklusEnabled = false, downloadEnabled = false;
  bool OptionTexte = false, texteEnabled = false;
  bool abbruchVisible = false;
  bool counterVisible = false;
  QString LabelZyklusCounter;
  QString LabelStatus;

  // ---- what the window reaches of the program ------------------------------------
  std::function<void()> changed;
  // Discards the port's input and output buffers.
  std::function<void()> discardPortBuffers;
  // SecondsCounter2.
  std::function<int()> seconds;
  // The open dialog for one file, started in `localFolder`: the chosen file's
  // local path, empty when cancelled.
  std::function<QString(const QString& localFolder)> chooseFile;
  // Hides the window, shows `text` in the message window without a button,
  // waits until it is closed and shows the window again.
  std::function<void(const QString& text)> showMessage;

  // ---- handlers ------------------------------------------------------------------
  // The window's activation: on being shown and on every return of the focus
  // from another window. While a download or a single or cyclic operation
  // runs it leaves the link alone (the file dialog and the message window
  // hand the focus back in the middle of a download).
  void activate();
  void editAddress(const QString& text);       // TextAdresse
  void editCount(const QString& text);         // TextAnzahl
  void editDeviceAddress(const QString& text); // TextModulAdresse
  void editLow(const QString& text);
  void editHigh(const QString& text);
  void editBlock(bool high, int index, const QString& text);
  void clickLesen();
  void clickSchreiben();
  void setTexte(bool on) { OptionTexte = on; }
  void singleClick();
  void zyklusClick();
  void downloadClick();
  void abbruchDownloadClick();
  void queryUnload();

  bool cyclic() const { return cyclic_; }
  int cycleCount() const { return cycles_; }
  bool downloadRunning() const { return downloading_; }
  int step() const { return step_; }
  int blockNumber() const { return number_; }

  // The 14 data bytes in the order the write takes them (empty boxes as 0).
  std::array<uint8_t, 14> dataBytes() const;
  // Sets the boxes from read bytes, in the same order.
  void showBytes(const uint8_t* bytes, int count);

  static constexpr int kLoaderBase = 0;
  static constexpr int kFirmwareBase = 1024;
  static constexpr int kTextBase = 20480;

 private:
  void resetCommunication();
  void checkInputs();
  void followCount();
  bool singleOperation();
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds guard);
  bool openFile(ImageFile& file, const QString& localPath);
  QString chooseAndOpen(ImageFile& file);
  void downloadStep();
  void offlineStep();
  void clearStepBoxes();
  void enterDownload();
  void sendBlock(ImageFile& file);
  bool blockTaken(ImageFile& file, int next, int blockNext);
  void notify();
  QString text(int group, int number) const;

  DownloadContext& ctx_;
  bool cyclic_ = false;
  int cycles_ = 0;
  bool downloading_ = false;
  bool inSingle_ = false;
  int step_ = 0;
  int number_ = 0;
  int index_ = 0;
  int secondsMark_ = 0;
  int progressMark_ = 0;
  int highestStep_ = 0;
  bool endSent_ = false;
  ImageFile loader_, firmware_, texts_;
  Block block_{};
};

// A number box's value when it holds a plain unsigned decimal number.
std::optional<int> boxNumber(const QString& text);

}  // namespace download
