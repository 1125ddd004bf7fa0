#include "base/language_apply.h"

#include <memory>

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

void applyLanguage() {
  ProgramState& st = state();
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
