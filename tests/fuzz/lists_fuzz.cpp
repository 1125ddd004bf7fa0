// libFuzzer entry: list files as they come from the install tree or a
// technician's copy. The first byte picks the reader (the field reader with
// the number columns, the language table, the parameter-list readers of each
// editor family) and the code page; the rest is the file contents.
#include "fuzz_file.h"
#include "lists/language_table.h"
#include "lists/list_field_reader.h"
#include "parameters/parameter_list_reader.h"
#include "parameters/parameter_tables.h"

#include <cstdlib>
#include <vector>

namespace {

void fieldReader(const QByteArray& bytes, lists::CodePage page) {
  lists::ListFieldReader reader(bytes, page);
  qsizetype fields = 0;
  while (!reader.atEnd()) {
    const lists::ListField f = reader.read();
    if (f.length != f.text.size() && !f.overflow) std::abort();
    (void)lists::listNumber(f.text);
    (void)lists::listInteger(f.text);
    // Every read takes at least one byte until the end: more fields than bytes is a loop.
    if (++fields > bytes.size() + 1) std::abort();
  }
}

parameters::ListRules rulesFor(int which) {
  switch (which % 9) {
    case 0: return parameters::stm32HeadModuleRules(32);
    case 1: return parameters::classicModuleRules(32, which % 7, which % 3, which);
    case 2: return parameters::classicModuleRules(1, 20, 0, 0);
    case 3: return parameters::hybridModuleRules(32);
    case 4: return parameters::hybridControllerRules();
    case 5: return parameters::compactControllerRules(66, 32);
    case 6: return parameters::mervoControllerRules(which & 16);
    case 7: return parameters::stm32CompactControllerRules(which & 16);
    default: return parameters::compactControllerRules(85, 42);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int select = data[0];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const auto page = lists::CodePage((select >> 2) % 5);
  switch (select & 3) {
    case 0:
      fieldReader(bytes, page);
      break;
    case 1: {
      lists::LanguageTable table(fuzz::scratchFolder());
      const lists::LoadResult r = table.loadFile(fuzz::writeScratch(QStringLiteral("formular.dsch"), bytes), select % 18);
      // The last record may be applied and then cut off by the end of the file.
      if (r.appliedRecords > r.recordsCounted + 1) std::abort();
      break;
    }
    default: {
      const parameters::ListRules rules = rulesFor(select >> 1);
      const bool controller = (select >> 1) % 9 >= 4;
      std::vector<parameters::ParameterRow> rows(controller ? parameters::kControllerRows : parameters::kModuleRows);
      const auto r = parameters::readParameterList(bytes, page, rules, rows);
      if (r.recordsTaken > rules.recordsTaken) std::abort();
      break;
    }
  }
  return 0;
}
