// The evaluation reads its log on the window's thread: a full read of 100 000
// lines (about 2.5 MB) must stay under 2 s, a backward page in that file (a
// rescan from the start) under 1 s; a drawing of the diagram under 100 ms.
#include "measurement/diagram.h"
#include "measurement/measured_values.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "testmode/measured_value_log.h"

using namespace measurement;

namespace {

// 100 000 lines of three values, the time of day on each.
const QString& bigLog() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString p = dir.filePath(QStringLiteral("MwDatei_q17.txt"));
    QFile f(p);
    if (f.open(QIODevice::WriteOnly)) {
      QByteArray all;
      for (int i = 0; i < 100000; ++i) {
        const QString time = QStringLiteral("%1:%2:%3").arg(10 + i / 3600 % 10).arg(i / 60 % 60).arg(i % 60);
        all += svc::measuredValueLogLine(uint16_t(128 + i % 3), 2, uint16_t(i * 7), time);
      }
      f.write(all);
    }
    return p;
  }();
  return path;
}

void FullRead(benchmark::State& state) {
  const QString path = bigLog();
  for (auto _ : state) {
    Evaluation e;
    benchmark::DoNotOptimize(e.fullRead(path));
  }
}
BENCHMARK(FullRead)->Unit(benchmark::kMillisecond);

// The last page of a value and one step back: the rescan of the whole file.
void BackwardPage(benchmark::State& state) {
  const QString path = bigLog();
  Evaluation e;
  e.fullRead(path);
  const int32_t last = e.column(0).scroll.maximum;
  for (int32_t v = 500; v < last; v += 500) e.setScrollValue(0, v);
  const int32_t at = e.column(0).scroll.value;
  for (auto _ : state) {
    e.setScrollValue(0, at - 500);
    state.PauseTiming();
    e.setScrollValue(0, at);
    state.ResumeTiming();
  }
}
BENCHMARK(BackwardPage)->Unit(benchmark::kMillisecond);

// A drawing of three values of 500 points with the full grid, which every
// step of the diagram's bar runs: well under 100 ms keeps scrolling fluid.
void DrawDiagram(benchmark::State& state) {
  Evaluation e;
  e.fullRead(bigLog());
  Diagram d(e);
  d.ticked = {true, true, true};
  d.enter();
  QImage picture(1037, 691, QImage::Format_RGB32);
  for (auto _ : state) {
    d.draw();
    picture.fill(Qt::white);
    QPainter painter(&picture);
    paintDiagram(painter, d, picture.size(), false);
  }
}
BENCHMARK(DrawDiagram)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
