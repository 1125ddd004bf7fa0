#pragma once
// frmEinstellung, "Einstellungen der Schnittstelle": the choice of the serial
// port and the automatic port search, a thin window over PortSettings. The
// window is made once and then only hidden and shown again; every activation
// lists the sixteen ports anew with the current one selected.
#include <QWidget>

#include <memory>

#include "app/port_search.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace svc {

class FrmService;

class FrmEinstellung : public QWidget {
  Q_OBJECT
 public:
  explicit FrmEinstellung(FrmService& main, QWidget* parent = nullptr);
  ~FrmEinstellung() override;

  // The current port in the window (LoadAktEinstellungen).
  void LoadAktEinstellungen();
  void LayoutDialog();
  // The main window's machine picture, painted into DisplayMaschine.
  void showMachinePicture();
  QLabel* DisplayMaschine() const { return displayMaschine_; }

  PortSettings& settings() { return *settings_; }
  PortSearch& search() { return *search_; }
  QComboBox* comPort() const { return comPort_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* Abbruch() const { return abbruch_; }
  QPushButton* autosearch() const { return autosearch_; }
  QLabel* meldungszeile() const { return status_; }
  bool settingsDialogActive() const { return active_; }

  void comPort_Click(int index);
  void autosearch_Click();
  void ok_Click();
  void Abbruch_Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void mirror();
  void applyCaptions();
  void loadModulePicture();

  FrmService& main_;
  std::unique_ptr<PortSearch> search_;
  std::unique_ptr<PortSettings> settings_;
  QLabel* labelComPort_ = nullptr;
  QGroupBox* frameCom_ = nullptr;
  QComboBox* comPort_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* abbruch_ = nullptr;
  QPushButton* autosearch_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* rs232_ = nullptr;
  QLabel* usb_ = nullptr;
  QLabel* displayModule_ = nullptr;
  QLabel* displayLogo_ = nullptr;
  QLabel* displayNotebook_ = nullptr;
  QLabel* displayMaschine_ = nullptr;
  QLabel* pictureRs232_ = nullptr;
  QLabel* pictureUsb_ = nullptr;
  bool active_ = false;
  bool mirroring_ = false;
  bool searching_ = false;
};

}  // namespace svc
