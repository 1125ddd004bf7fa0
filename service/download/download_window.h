#pragma once
// DownloadWindow: what the firmware windows over a DownloadFrame have in
// common. The controls every one of them shows (the status bar with its three
// panels, the log, the file list, the yellow message frame with its
// acknowledge button, Start, Fertig and Abbruch, the machine picture and, where
// the window has one, the machine list with its label), how they show the
// frame and the model's lists, the centring and activation when the window is
// shown, and the placing of the parts that sit alike in every window. Each
// window adds its own controls, places the rest in its layoutWindow() and
// connects the buttons to its model. Closing only hides the window, so a
// running loop never loses it.
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "base/timer.h"
#include "download/display_window_common.h"
#include "download/download_frame.h"

class QComboBox;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTextEdit;

namespace download {

class SteppedDownload;

// The program's download context: the main window's engine, the language
// table, the main window's port and its end of a service function.
DownloadContext& programDownloadContext();

// The model's fields the shared controls show beyond the frame. The list
// fields are null for a window without a machine list, the file fields for a
// window without the file list and the log.
struct DownloadView {
  DownloadFrame* frame = nullptr;
  const QStringList* files = nullptr;
  const int* fileIndex = nullptr;
  const QString* picturePath = nullptr;
  const QString* maskPath = nullptr;
  const QStringList* entryTexts = nullptr;
  const int* listIndex = nullptr;
};

// The view of a model that has the usual fields; `withList` adds its machine list.
template <typename Model>
DownloadView downloadViewOf(Model& m, bool withList) {
  DownloadView v{&m.frame, &m.files, &m.fileIndex, &m.picturePath, &m.maskPath, nullptr, nullptr};
  if constexpr (requires { m.entryTexts; m.listIndex; }) {
    if (withList) {
      v.entryTexts = &m.entryTexts;
      v.listIndex = &m.listIndex;
    }
  }
  return v;
}

// The view of a display-text model: its machine list, no file list, no log.
template <typename Model>
DownloadView textViewOf(Model& m) {
  return DownloadView{&m.frame, nullptr, nullptr, &m.picturePath, &m.maskPath, &m.machineEntries, &m.machineIndex};
}

// Before Abbruch stops a transfer that is under way (firmware or texts going
// out block by block), the user confirms once: stopped, the controller is
// left without a complete image. True when no transfer runs or the user
// agreed; `window` is the question's parent.
bool confirmTransferAbort(QWidget* window);

class DownloadWindow : public QWidget {
 public:
  ~DownloadWindow() override;

  DownloadFrame& frame() { return *view_.frame; }

  QComboBox* Maschinentyp() const { return maschinentyp_; }  // null without a machine list
  QListWidget* UpdateFile() const { return updateFile_; }
  QTextEdit* Outputwindow() const { return output_; }
  QLabel* panel(int column) const { return panels_[size_t(column - 1)]; }
  QFrame* Meldungsrahmen() const { return meldungsrahmen_; }
  QPushButton* button(const char* name) const;
  // The box "gesamten Controller überschreiben"; null in a window without it.
  QCheckBox* AuswahlSkipBlock() const { return skip_; }
  svc::Timer& Meldungstimer() { return meldungstimer_; }

  // Shows the frame's state and the model's lists, then the window's own part.
  void refresh();

 protected:
  DownloadWindow(QWidget* parent, const QString& objectName, const QString& title,
                 Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint);
  // Builds the shared controls over `view`; the machine list when the view
  // has one. `onChooseRow` and `onClickFile` are the model's clicks.
  void setUpShared(const DownloadView& view, std::function<void(int)> onChooseRow, std::function<void(int)> onClickFile);

  // The display-text windows build the shared controls in two steps around
  // their own, which keeps their tab order: first the label, framed and
  // centred in Arial 10 bold (the font their other captions take, returned),
  // and the machine list over `view` (a view without the file fields: no
  // file list, no log), then setUpTextFrame().
  QFont setUpTextMachineList(const DownloadView& view, std::function<void(int)> onChooseRow);
  // What the display-text windows build differently.
  struct TextFrameLook {
    const char* startName;  // the Start button's object name
    QString okCaption;      // the acknowledge button's caption, in the window's own font
    int messagePointSize;   // of the bold message text
  };
  // The status bar, whose panels share it by their stretch alone, the
  // picture, the blue frame lines, the message frame and the buttons in
  // Arial 10 bold.
  void setUpTextFrame(const TextFrameLook& look);

  // The clicks of Start, Fertig, Abbruch and the acknowledge button; where a
  // handler is left empty the frame's own takes the click.
  struct ButtonHandlers {
    std::function<void()> start, fertig, abbruch, acknowledge;
  };
  void connectButtons(ButtonHandlers h);
  // The captions of the machine list's label (record 2), the acknowledge
  // button (11), Start, Fertig and Abbruch (100 to 102) from `caption`,
  // which gives a record's text or the design text; the four buttons then
  // in Arial 10 bold.
  void setCaptions(const std::function<QString(int record, const char* design)>& caption);
  // Cuts the frame's hooks into this window: the destructor of the window
  // that owns the model calls it, before the model goes.
  void releaseFrame();

  // Activate handler of the model.
  virtual void activateModel() = 0;
  // Places every control for the window's size.
  virtual void layoutWindow() = 0;
  // The window's own controls, after the shared ones (with refreshing() set).
  virtual void refreshOwn() {}
  // QueryUnload of the model.
  virtual void queryUnload() { frame().queryUnload(); }
  // Whether closing the window unloads it while all windows close.
  virtual bool unloadsWhenAllClose() const { return false; }
  // Whether the first showing lays the window out before the model's
  // activation, which then fills what the layout emptied.
  virtual bool laysOutBeforeActivating() const { return false; }
  // The window's share of the reference width on its first showing.
  virtual double widthShare() const { return 0.7; }
  // Runs on every showing that activates the model, before the layout.
  virtual void beforeShowing() {}
  // Whether every showing activates the model and lays the window out, not
  // only the first one and the return from the message window.
  virtual bool activatesOnEveryShowing() const { return false; }

  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

  bool refreshing() const { return refreshing_; }
  // The window's height above the status bar.
  int innerHeight() const;
  // Start, Fertig and Abbruch in a row at `percentDown` of the inner height
  // (less their height); returns their top.
  int placeButtons(int W, int H, int percentDown = 90);
  // The label and the machine list above the file list, `listW` wide at
  // `listLeft`, the list in `fontSize` points (the lists keep their fonts
  // where it is 0); returns the picture's top.
  int placeMachineList(int listLeft, int listW, int H, int fontSize);
  // Where the buttons and the machine list put the rest of the window.
  struct Columns {
    int W, H;         // the inner width and height
    int listW;        // the list column's width, listPercent of W
    int listLeft;     // and its left edge
    int picTop;       // the picture's top
  };
  // The buttons, then the label and the machine list in a right column of
  // `listPercent` of the inner width (the windows with a machine list).
  Columns placeButtonsAndList(int listPercent, int fontSize);
  // The display-text windows: the buttons low in the window, the label and
  // the machine list centred near the top and the picture left of them.
  struct TextRows {
    int W, H;    // the inner width and height
    int listW;   // the machine list's width
    int rowH;    // a list's height
    int labelH;  // a framed label's height
  };
  TextRows placeTextMachineList();
  // Their frame lines, the status bar and the message at `message`.
  void placeTextEdges(int H, const QRect& message);
  // The status bar below the inner height.
  void placeStatusBar(int H);
  // The blue lines round the window's inner area (the windows with them).
  void makeFrameLines();
  void placeFrameLines(int H);
  // The message frame at `r`, its text over `textPercent` of its height and the
  // acknowledge button below it.
  void placeMessage(const QRect& r, int textPercent);
  // The box "gesamten Controller überschreiben" in its frame FrameSkipBlock.
  void makeSkipBox();
  // The skip box's frame at `left`, its bottom 200 units (about 13 pixels)
  // over the log at `logTop`.
  void placeSkipBox(int left, int logTop);
  // The skip box ticked as the model says.
  void showSkipBox(bool ticked);
  // The machine's picture at `left`, `top` (150 x 150 until it has a size).
  void placePicture(int left, int top);
  // The picture's top 400 twips above the machine list's label.
  int pictureTopOverLabel() const;
  // The file list UpdateFile at `fileLeft`, `fileTop`, `fileW` wide and
  // `fileH` high, and the log beside it, as far from the left edge as the
  // list from the right; returns the log's left edge.
  int placeFilesAndLog(int fileLeft, int fileTop, int fileW, int fileH);
  static QPushButton* makeButton(QWidget* parent, const char* name, const char* caption);

  QLabel* labelMaschinentyp_ = nullptr;
  QComboBox* maschinentyp_ = nullptr;
  QListWidget* updateFile_ = nullptr;
  QTextEdit* output_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  std::array<QLabel*, 3> panels_{};
  QFrame* meldungsrahmen_ = nullptr;
  QLabel* meldungsfenster_ = nullptr;
  QPushButton* meldungOk_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* fertig_ = nullptr;
  QPushButton* abbruch_ = nullptr;
  QLabel* displayMaschine_ = nullptr;
  QGroupBox* frameSkipBlock_ = nullptr;  // null without the skip box
  QCheckBox* skip_ = nullptr;
  std::array<QFrame*, 4> lines_{};  // top, bottom, left, right; null without them

 private:
  void setUpMachineList(const DownloadView& view, std::function<void(int)> onChooseRow);
  void makeStatusBar(bool panelsByStretch);
  // The yellow frame with its bold message text and the acknowledge button.
  void makeMessage(int pointSize, const QString& okCaption, bool boldOk);
  void makeButtons(const char* startName);
  void hookFrame();
  void showPicture();
  DownloadView view_;
  svc::Timer meldungstimer_{1500, false};
  size_t logShown_ = 0;
  QStringList filesShown_;
  QStringList entriesShown_;
  QString pictureShown_;
  bool refreshing_ = false;
};

// A download window over its `Model` (a DownloadModel): it owns the model,
// activates it on showing, hands it the closing and, once connected, Start,
// Fertig, Abbruch and the acknowledge button; it cuts the frame's hooks before
// the model goes.
template <typename Model>
class ModelDownloadWindow : public DownloadWindow {
 public:
  ~ModelDownloadWindow() override { releaseFrame(); }
  Model& model() { return *model_; }

 protected:
  ModelDownloadWindow(QWidget* parent, const QString& objectName, const QString& title, std::unique_ptr<Model> model,
                      Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint)
      : DownloadWindow(parent, objectName, title, flags), model_(std::move(model)) {}

  void activateModel() override { model_->activate(); }
  void queryUnload() override { model_->queryUnload(); }
  // The shared controls over the model's machine list and files.
  void setUpModelLists() {
    setUpShared(
        downloadViewOf(*model_, true), [this](int row) { model_->chooseRow(row); },
        [this](int row) { model_->clickFile(row); });
  }
  void connectModelButtons() {
    connectButtons({[this] { model_->start(); }, [this] { model_->fertigClick(); },
                    [this] { model_->abbruchClick(); }, [this] { model_->acknowledge(); }});
  }

  const std::unique_ptr<Model> model_;
};

// Wires a stepped download to the program: the registry's procedures, the
// main window's offline-test-mode menu item and SecondsCounter2.
void reachProgram(SteppedDownload& model);

// The windows over a stepped download (the boot-loader and Mervo windows):
// the model reaches the program, the acknowledge button shows as the model
// says, and the first showing lays the window out before the model's
// activation, whose set-up may hide the button the layout shows again.
template <typename Model>
class SteppedDownloadWindow : public ModelDownloadWindow<Model> {
 protected:
  SteppedDownloadWindow(QWidget* parent, const QString& objectName, const QString& title, std::unique_ptr<Model> model,
                        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint)
      : ModelDownloadWindow<Model>(parent, objectName, title, std::move(model), flags) {
    reachProgram(*this->model_);
  }

  void refreshOwn() override { this->meldungOk_->setVisible(this->model_->okButtonVisible); }
  bool laysOutBeforeActivating() const override { return true; }
  // Laying out empties the log and shows the acknowledge button again.
  void resetLayout() {
    this->frame().layoutReset();
    this->model_->okButtonVisible = true;
  }
};

// The display-text windows over their `Model`: each showing activates the
// model and lays the window out afresh; 6/10 of the reference width.
template <typename Model>
class TextDownloadWindow : public ModelDownloadWindow<Model> {
 protected:
  TextDownloadWindow(QWidget* parent, const QString& objectName, std::unique_ptr<Model> model)
      : ModelDownloadWindow<Model>(parent, objectName, QStringLiteral("Displaytexte laden"), std::move(model)) {}

  bool activatesOnEveryShowing() const override { return true; }
  double widthShare() const override { return 0.6; }
};

}  // namespace download
