#pragma once
// A main window on a temporary install root with a small German language
// file, fresh program-wide state and an empty window registry. Messages are
// answered by a timer the moment they show, and their texts are kept.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/frm_service.h"
#include "app/online_binding.h"

namespace familytest {

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The temporary install root, the language file, fresh state and the
  // message responder; no window yet.
  void prepareTree();
  // Constructs the main window and loads it (start-up); not shown. Timer3 is
  // stopped: no cycle unless a test wants it.
  void startWindow();
  // The window started on the converter libraries `libs`, bound to them and
  // shown; MSComm1 leaves the port the start-up opened for COM<port>, which
  // the connect opens.
  void startOnline(engine::ConverterLibraries& libs, int port);

  // Placeholder pictures for the tiles, head, computer and flags.
  void makePictures();
  // The tree's German language file replaced by `file` (the shipped one, when
  // messages are compared with the user's words).
  void useLanguageFile(const QString& file);
  svc::FrmService& window() { return *window_; }
  // Texts of the messages shown so far.
  const QStringList& messages() const { return messages_; }
  // Windows and procedures opened or called so far.
  QStringList opened() const;
  // Forgets them and the messages; the next message is answered again even
  // when the last one was hidden without a pass of the event loop.
  void clearOpened();

  QString root_;
  // While set and true the responder leaves the shown message alone (a test
  // that lets program time pass before the user answers).
  std::function<bool()> holdAnswer;
  // Converter libraries of the window when a test names its own.
  engine::ConverterLibraries* converters_ = nullptr;
  // The program's online control on the window (startOnline()).
  std::unique_ptr<svc::OnlineBinding> online_;

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<svc::FrmService> window_;
  QTimer responder_;
  QStringList messages_;
  bool answered_ = false;
};

// Visible menu items among `names`.
QStringList visibleOf(svc::FrmService& w, const QStringList& names);

}  // namespace familytest
