#pragma once
// Shared set-up of the window tests: a temporary install root and settings
// folder, fresh program-wide state, and a responder that answers the message
// window the moment it shows.
#include <gtest/gtest.h>

#include <QColor>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <memory>
#include <vector>

#include "app/frm_service.h"
#include "engine/converter_libraries.h"

namespace guitest {

// The fixture language file: ten records, ASCII only.
QByteArray fixtureLanguageFile();

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QString root() const { return root_; }
  // Creates the folder tree (Hilfe/language/deutsch) and the German language file.
  void makeTree(bool withLanguageFile = true);
  void writeLanguageFile(const QByteArray& content);
  // installation.ini holding the protected forms of the two values.
  void writeInstallationConfig(const QString& initial, const QString& reserved);
  // Fresh, empty settings store.
  void newSettingsStore();
  // Every path below the temporary folder.
  QStringList tree() const;

  // A main window whose shut-down is counted instead of ending the tests.
  std::unique_ptr<svc::FrmService> makeWindow(engine::ConverterLibraries* libs = nullptr);
  int endCalls() const { return endCalls_; }
  // Start-up reached its step that fills the machine-name tables.
  int fillCalls() const { return fillCalls_; }

  // The stand-in converter libraries and their DeInit counts.
  engine::ConverterLibraries& fakeLibraries();
  int zelkDeInitCalls();
  int quendaDeInitCalls();

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  QString root_;
  int settingsGeneration_ = 0;
  int endCalls_ = 0;
  int fillCalls_ = 0;
};

// Answers the message window each time it is shown (new text or shown again).
class MessageResponder {
 public:
  enum class Action { None, CloseBox, Click0, Click1, Click2, Enter, Escape };
  struct Seen {
    QString text;
    QColor colour;
    std::array<bool, 3> visible{};
  };

  explicit MessageResponder(Action action);
  ~MessageResponder();
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  void poll();
  Action action_;
  QTimer timer_;
  bool armed_ = true;
  std::vector<Seen> seen_;
};

// Performs `action` on the message window now.
void act(MessageResponder::Action action);

}  // namespace guitest
