// The language file is read again at every window activation and every
// message, so reading a large one must stay far below a frame's time
// (target: a file of several thousand records well under 20 ms).
#include "lists/language_table.h"
#ifdef TX_HAVE_PARAMETERS
#include "parameters/parameter_list_reader.h"
#endif

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

// Record i gets group 1 + i % 17, and group 2 is forced to kind M, whose numbers wrap at 151
// instead of 10000. Record 1 becomes group 2, M, 1, and record 2568 gives the same three again, so
// the 5000 and 10000 runs contain repeated keys while the 1000 run has none in group 2.
std::string languageFile(int records) {
  std::string out;
  for (int i = 0; i < records; ++i) {
    const int group = 1 + i % 17;
    const char kind = group == 2 ? 'M' : "MFf"[i % 3];
    const int number = kind == 'M' ? i % 151 : i % 10000;
    // The umlauts are single Windows-1252 bytes, not UTF-8.
    out += std::to_string(group) + ";\"" + kind + "\";" + std::to_string(number) +
           ";\"Text mit Umlauten \xE4\xF6\xFC und @ Zeilenumbruch " + std::to_string(i) + "\"\r\n";
  }
  return out;
}

void BM_LanguageFile(benchmark::State& state) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("deutsch");
  {
    // The inner scope destroys f, which flushes and closes the file before the table reads it.
    QFile f(dir.filePath("deutsch/formular.dsch"));
    f.open(QIODevice::WriteOnly);
    const std::string text = languageFile(int(state.range(0)));
    f.write(text.data(), qint64(text.size()));
  }
  lists::LanguageTable table(dir.path());
  for (auto _ : state) {
    const lists::LoadResult r = table.load(0);
    if (!r.ok()) state.SkipWithError("language file not read");
    benchmark::DoNotOptimize(r);
  }
  // Yields records per second, comparable across the three sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LanguageFile)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

#ifdef TX_HAVE_PARAMETERS
void BM_ParameterList(benchmark::State& state) {
  std::string text;
  // Rows 0 to 263 match the 264 given to the rules. The literal is split after \xF6 because the
  // following c would be taken as another hex digit.
  for (int n = 0; n < 264; ++n)
    text += std::to_string(n) + ";\"Fahrgeschwindigkeit\";1;\"H\xF6" "chste Fahrgeschwindigkeit vorw\xE4rts\";\"0,1\";0;60;1;\"km/h\";0;0;1\r\n";
  const QByteArray bytes = QByteArray::fromStdString(text);
  // Created once outside the timed loop, so every pass reads into the same module.
  auto table = std::make_unique<parameters::ModuleParameterTable>();
  const auto rules = parameters::stm32HeadModuleRules(264);
  for (auto _ : state) {
    auto r = parameters::readParameterList(bytes, lists::CodePage::Windows1252, rules, table->module(1));
    if (!r.ok) state.SkipWithError("list not read");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParameterList)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
