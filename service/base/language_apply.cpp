#include "base/language_apply.h"

#include <memory>

#include "core/caption_tables.h"
#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "base/settings_store.h"

namespace svc {

namespace {

std::unique_ptr<lists::LanguageTable> g_table;

void registerSetters(lists::LanguageTable& table) {
  registerCaptionSetters(table);
  // Group 14: the buttons of the message window. Numbers it does not know
  // are ignored, as in every group from 10 on.
  table.setCaptionSetter(14, [](int number, const QString& text) {
    if (FrmMeldung* w = messageWindow()) w->setCaption(number, text);
    return true;
  });
}

}  // namespace

lists::LanguageTable& languageTable() {
  if (!g_table) {
    g_table = std::make_unique<lists::LanguageTable>();
    registerSetters(*g_table);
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
  switch (result.status) {
    case lists::LoadStatus::Ok:
      return;
    case lists::LoadStatus::MissingFile:
      writeSetting(keyLanguage(), QString());
      st.languageError = true;
      if (!table.hasMissingFileText()) {
        showNotice(0, 0, QString::fromUtf8(lists::kNoLanguageFileText));
        st.programEnding = 1;
      } else {
        showNotice(0, 0, table.text(1, 29));
      }
      return;
    case lists::LoadStatus::BadFile:
      st.languageError = true;
      showNotice(0, 4, table.text(1, 28));
      return;
  }
}

}  // namespace svc
