#include "base/language_apply.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "base/local_file.h"
#include "base/program_state.h"
#include "base/settings_store.h"

namespace svc {

namespace {

std::unique_ptr<lists::LanguageTable> g_table;

// Function-local, so the hooks can be installed from another file's static
// initialisation whatever the order.
LanguageWindowHooks& windowHooks() {
  static LanguageWindowHooks hooks;
  return hooks;
}

void showNotice(int buttons, int colour, const QString& text) {
  if (windowHooks().showNotice) windowHooks().showNotice(buttons, colour, text);
}

}  // namespace

void setLanguageWindowHooks(LanguageWindowHooks hooks) {
  windowHooks() = std::move(hooks);
  if (g_table && windowHooks().registerSetters) windowHooks().registerSetters(*g_table);
}

lists::LanguageTable& languageTable() {
  if (!g_table) {
    g_table = std::make_unique<lists::LanguageTable>();
    if (windowHooks().registerSetters) windowHooks().registerSetters(*g_table);
  }
  return *g_table;
}

void resetLanguageTable() { g_table.reset(); }

bool applyToolkitLanguage(int languageIndex) {
  // The translation keeps pointing into the file's bytes while installed.
  static QByteArray bytes;
  static std::unique_ptr<QTranslator> translator;
  static int installedFor = -1;
  if (!QCoreApplication::instance()) return false;
  if (translator && installedFor == languageIndex) return true;
  if (translator) {
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
    bytes.clear();
    installedFor = -1;
  }
  // Language 0 is German; the toolkit's texts are English otherwise.
  if (languageIndex != 0) return false;
  // A toolkit translation is some hundred kilobytes.
  constexpr qint64 kMaxTranslationBytes = 8 << 20;
  LocalFile file = readLocalFile(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm"),
                                 kMaxTranslationBytes);
  if (!file.ok()) return false;
  bytes = std::move(file.bytes);
  auto t = std::make_unique<QTranslator>();
  if (!t->load(reinterpret_cast<const uchar*>(bytes.constData()), int(bytes.size()))) {
    bytes.clear();
    return false;
  }
  translator = std::move(t);
  QCoreApplication::installTranslator(translator.get());
  installedFor = languageIndex;
  return true;
}

void applyLanguage() {
  ProgramState& st = state();
  (void)applyToolkitLanguage(st.languageIndex);
  lists::LanguageTable& table = languageTable();
  st.loadedLanguageIndex = st.languageIndex;
  writeSetting(keyLanguage(), QString::number(st.languageIndex));

  const lists::LoadResult result = table.load(st.languageIndex);
  // The messages name the language file as it lies on this computer, so that
  // it can be put (or mended) there.
  const QString file = QLatin1Char('\n') + table.languageFilePath();
  switch (result.status) {
    case lists::LoadStatus::Ok:
      return;
    case lists::LoadStatus::MissingFile:
      writeSetting(keyLanguage(), QString());
      st.languageError = true;
      if (!table.hasMissingFileText()) {
        showNotice(0, 0, QString::fromUtf8(lists::kNoLanguageFileText) + file);
        st.programEnding = 1;
      } else {
        showNotice(0, 0, table.text(1, 29) + file);
      }
      return;
    case lists::LoadStatus::BadFile:
      st.languageError = true;
      showNotice(0, 4, table.text(1, 28) + file);
      return;
  }
}

}  // namespace svc
