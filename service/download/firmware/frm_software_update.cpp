#include "download/firmware/frm_software_update.h"
#include "download/firmware/frm_hybrid_update.h"
#include "download/firmware/frm_servicemodul_update.h"
#include "download/firmware/frm_stm32_head_update.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include "core/end_service_function.h"
#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "base/language_apply.h"
#include "core/picture_compose.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "parameters/parameter_blocks.h"

namespace download {

namespace {

svc::MainWindowAccess* mainService() { return svc::mainWindowAccess(); }

}  // namespace

DownloadContext& programDownloadContext() {
  static DownloadContext c;
  c.engine = engine::programEngine();
  c.program = &svc::state();
  if (!c.text) {
    c.text = [](int group, int number) { return svc::languageTable().text(group, number); };
    c.comOpen = [] {
      svc::MainWindowAccess* w = mainService();
      return w ? w->getComOpen() : false;
    };
    c.endServiceFunction = [] {
      engine::CommEngine* eng = engine::programEngine();
      if (!eng) return;
      svc::EndServiceContext e{svc::machineState(), eng->req(),
                               [] {
                                 if (svc::MainWindowAccess* w = mainService())
                                   if (QAction* a = w->menuItem(QStringLiteral("mnuService"))) a->setEnabled(true);
                               },
                               {}};
      svc::endServiceFunction(e);
    };
    c.clearParameterListLoaded = [] { parameters::clearParameterListLoaded(parameters::parameterData()); };
  }
  return c;
}

FrmSoftwareUpdate::FrmSoftwareUpdate(DownloadContext& context, QWidget* parent)
    : DownloadWindow(parent, QStringLiteral("frmSoftwareUpdate"), QStringLiteral("neues Kopf-CPU Softwareupdate laden")),
      model_(std::make_unique<SoftwareUpdate>(context)) {
  setUpShared(
      downloadViewOf(*model_, true), [this](int row) { model_->chooseRow(row); },
      [this](int row) { model_->clickFile(row); });
  displayLogo_ = new QLabel(this);
  displayLogo_->setObjectName(QStringLiteral("DisplayLogo"));
  const char* lineNames[] = {"RahmenlinieOben", "RahmenlinieUnten", "RahmenlinieLinks", "RahmenlinieRechts"};
  for (int i = 0; i < 4; ++i) {
    lines_[size_t(i)] = new QFrame(this);
    lines_[size_t(i)]->setObjectName(QString::fromLatin1(lineNames[i]));
    lines_[size_t(i)]->setAutoFillBackground(true);
    QPalette p = lines_[size_t(i)]->palette();
    p.setColor(QPalette::Window, QColor(0, 0, 255));
    lines_[size_t(i)]->setPalette(p);
  }
  connectButtons({[this] { Start_Click(); }, {}, {}, {}});
  refresh();
}

FrmSoftwareUpdate::~FrmSoftwareUpdate() { releaseFrame(); }

void FrmSoftwareUpdate::Start_Click() { model_->start(); }

void showMachinePicture(QLabel* box, const QString& picturePath, const QString& maskPath) {
  const QImage picture(svc::localPath(picturePath)), mask(svc::localPath(maskPath));
  if (picture.isNull() || mask.isNull()) {
    box->clear();
    return;
  }
  QImage canvas(picture.size(), QImage::Format_RGB32);
  svc::composeWithMask(canvas, picture, mask);
  box->setPixmap(QPixmap::fromImage(canvas));
  box->resize(canvas.size());
}

void FrmSoftwareUpdate::layoutWindow() {
  if (isMinimized()) return;
  const auto [W, H, listW, listLeft, picTop] = placeButtonsAndList(47, 12);
  const int picLeft = std::max(20, listLeft - 150 - 20);
  displayMaschine_->move(std::abs(picLeft - displayMaschine_->width() + 150) , picTop);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  displayLogo_->setGeometry(W - 10 - 150, 13, 150, 60);
  const int fh = H * 22 / 100;
  updateFile_->setGeometry(listLeft, (H - fh) * 65 / 100, listW, fh);
  QFont f10 = output_->font();
  f10.setPointSize(10);
  output_->setFont(f10);
  const int outLeft = std::max(0, W - listLeft - listW);
  output_->setGeometry(outLeft, (H - fh) * 65 / 100, std::max(50, listLeft - outLeft - 10), fh);
  lines_[0]->setGeometry(0, 0, width(), 1);
  lines_[2]->setGeometry(0, 0, 1, H);
  lines_[3]->setGeometry(width() - 1, 0, 1, H);
  lines_[1]->setGeometry(0, H - 1, width(), 1);
  placeStatusBar(H);
  const int fl = 14, ft = 10;
  placeMessage(QRect(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, picTop - ft + 140)), 55);
  // Laying out empties the log.
  frame().layoutReset();
}

void registerDownloadWindows() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmSoftwareUpdate, [] {
    return new FrmSoftwareUpdate(programDownloadContext(), svc::mainWindow());
  });
  registerHybridUpdateWindow();
  registerServicemodulUpdateWindow();
  registerStm32HeadUpdateWindow();
}

}  // namespace download
