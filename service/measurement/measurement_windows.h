#pragma once
// The measured-value windows: frmMesswertaufzeichnung (recording switch, rate
// and log name) and frmMesswertauswertung (a log's values in tables with their
// statistics, ranges and paging). Both are thin over the plain classes of
// recording_settings.h and measured_values.h.
#include <QWidget>

#include <array>
#include <functional>

#include "measurement/diagram.h"
#include "measurement/measured_values.h"
#include "measurement/recording_settings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTableWidget;

namespace measurement {

class RecordingWindow : public QWidget {
  Q_OBJECT
 public:
  explicit RecordingWindow(QWidget* parent = nullptr);

  QLineEdit* Frequenz() const { return frequenz_; }
  QLabel* Sekunden() const { return sekunden_; }
  QLineEdit* Dateiname() const { return dateiname_; }
  QRadioButton* f_Option(int i) const { return options_.at(size_t(i)); }
  QPushButton* Command(int i) const { return command_.at(size_t(i)); }
  QPushButton* ok() const { return ok_; }
  const RecordingSettings& settings() const { return settings_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void firstActivation();
  void showOptions();
  void showSwitch();

  RecordingSettings settings_;
  QGroupBox* frame1_;
  QGroupBox* frame2_;
  QLineEdit* frequenz_;
  QLabel* sekunden_;
  QLineEdit* dateiname_;
  std::array<QRadioButton*, 3> options_{};
  std::array<QPushButton*, 2> command_{};
  QPushButton* ok_;
  bool laidOut_ = false;
};

// The open dialog of the evaluation: the chosen log's local path, empty when
// cancelled. Tests put their own in its place.
using LogChooser = std::function<QString(QWidget* parent, const QString& localFolder)>;
void setLogChooser(LogChooser chooser);
// The file patterns the open dialog lists: the logs of the testers that add
// ".txt", and the bare name the classic and hybrid testers write (the
// recording's name, "MwDatei" unless changed).
QStringList evaluationLogPatterns();

// The pictures of the diagram view: the curves and grid (500 x 500) or the
// y scale (100 x 500), painted from the diagram's primitives.
class DiagramPicture : public QWidget {
  Q_OBJECT
 public:
  DiagramPicture(const Diagram& diagram, bool scale, QWidget* parent);
  // The mouse at a point of the 500 x 500 scale.
  std::function<void(double x, double y)> onMouseMove;
  QPointF logical(const QPoint& pixel) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  const Diagram& diagram_;
  bool scale_;
};

class EvaluationWindow : public QWidget {
  Q_OBJECT
 public:
  explicit EvaluationWindow(QWidget* parent = nullptr);
  ~EvaluationWindow() override;

  Evaluation& evaluation() { return eval_; }
  QTableWidget* MwTabelle(int i) const { return mwTabelle_.at(size_t(i)); }
  QTableWidget* AuswerteTabelle(int i) const { return auswerte_.at(size_t(i)); }
  QGroupBox* FrameMw(int i) const { return frameMw_.at(size_t(i)); }
  QLabel* LabelMw(int i) const { return labelMw_.at(size_t(i)); }
  QPushButton* Adressauswahl(int i) const { return go_.at(size_t(i)); }
  QScrollBar* ScrollTab(int i) const { return scrollTab_.at(size_t(i)); }
  QCheckBox* AuswahlDiagramm(int i) const { return auswahl_.at(size_t(i)); }
  QPushButton* CommandReadTab() const { return commandReadTab_; }
  QPushButton* CommandDiag() const { return commandDiag_; }
  QPushButton* CommandTab() const { return commandTab_; }
  // Activations so far that ran the first-activation steps.
  int firstActivations() const { return firstActivations_; }

  // The diagram view.
  Diagram& diagram() { return diagram_; }
  DiagramPicture* Diagramm() const { return diagramm_; }
  DiagramPicture* Y_Skala() const { return ySkala_; }
  QScrollBar* ScrollDiag() const { return scrollDiag_; }
  QGroupBox* FrameLegende(int i) const { return frameLegende_.at(size_t(i)); }
  QTableWidget* TabLegende(int i) const { return tabLegende_.at(size_t(i)); }
  QGroupBox* FrameCursorposition() const { return frameCursor_; }
  QTableWidget* Cursor(int i) const { return cursor_.at(size_t(i)); }
  QRadioButton* Zoom(int i) const { return zoom_.at(size_t(i)); }
  QGroupBox* FrameDruck() const { return frameDruck_; }
  QPushButton* CommandDrucken() const { return commandDrucken_; }
  QRadioButton* DruckOption(int i) const { return druckOption_.at(size_t(i)); }
  QLineEdit* Druckseiten() const { return druckseiten_; }
  // The captions the window had while each printed sheet was taken.
  const QStringList& printCaptions() const { return printCaptions_; }
  // The advice shown before printing.
  static QString printAdvice();

  void showDiagram();
  void showTables();
  void print();

  // Click of "Messwertabelle lesen": choose a log and read it.
  void readLogFile();
  // Reads the log at a local path (what the dialog's choice leads to).
  void readLog(const QString& localPath);
  // The range entry and "go" of value i (what clicks and keys lead to).
  void rangeCellClick(int i, int row);
  void rangeKey(int i, QChar character);
  void clickGo(int i);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void firstActivation();
  void layOut();
  void showColumn(int i);
  void showRows(int i);
  void showStats(int i);
  void showDiagramState();
  void layOutDiagram();

  Evaluation eval_;
  std::array<QTableWidget*, kColumns> mwTabelle_{};
  std::array<QGroupBox*, kColumns> frameMw_{};
  std::array<QLabel*, kColumns> labelMw_{};
  std::array<std::array<QLabel*, 3>, kColumns> labelCol_{};
  std::array<QTableWidget*, kColumns> auswerte_{};
  std::array<QPushButton*, kColumns> go_{};
  std::array<QScrollBar*, kColumns> scrollTab_{};
  std::array<QCheckBox*, kColumns> auswahl_{};
  QPushButton* commandReadTab_;
  QPushButton* commandDiag_;
  QPushButton* commandTab_;
  Diagram diagram_{eval_};
  DiagramPicture* diagramm_;
  DiagramPicture* ySkala_;
  QLabel* yMax_;
  QLabel* yMin_;
  QScrollBar* scrollDiag_;
  std::array<QGroupBox*, kColumns> frameLegende_{};
  std::array<QTableWidget*, kColumns> tabLegende_{};
  std::array<QWidget*, kColumns> farbe_{};
  QGroupBox* frameCursor_;
  std::array<QTableWidget*, 2> cursor_{};
  QGroupBox* frameZoom_;
  std::array<QRadioButton*, 2> zoom_{};
  QGroupBox* frameDruck_;
  QPushButton* commandDrucken_;
  std::array<QRadioButton*, 3> druckOption_{};
  QLineEdit* druckseiten_;
  QStringList printCaptions_;
  bool laidOut_ = false;
  bool activationPending_ = false;
  int firstActivations_ = 0;
};

void registerMeasurementWindows();

}  // namespace measurement
