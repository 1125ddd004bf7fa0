// The converter runs on the window's thread without yielding: one 512 KB STM32
// image from its 1.4 MB hex file must take well under 1 s, a batch of five
// (read, convert, write) under 3 s.
#include "tools/intelhexkonv.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>

using namespace svc::tools;

namespace {

// Builds one Intel HEX line whose last byte brings the sum of its bytes to 0 modulo 256. Type 4
// with data 08 00 sums to 2 + 4 + 8 = 14, so 242 (F2) closes it: ":020000040800F2". The outer %
// 256 turns 256 into 0 when the sum is already a multiple of 256.
QByteArray record(int type, int address, const QByteArray& data) {
  QByteArray bytes;
  bytes.append(char(data.size()));
  bytes.append(char(address >> 8));
  bytes.append(char(address & 0xFF));
  bytes.append(char(type));
  bytes.append(data);
  int sum = 0;
  for (char c : bytes) sum += uchar(c);
  bytes.append(char((256 - sum % 256) % 256));
  return ':' + bytes.toHex().toUpper() + "\r\n";
}

// 512 KB of random code in 16-byte records under 0x0800..0x0807.
QByteArray stm32Hex() {
  // The fixed seed yields the same image at each call, so runs compare on equal input.
  std::mt19937 gen(5);
  QByteArray out;
  for (int bank = 0; bank < 8; ++bank) {
    // A type 4 record sets the upper 16 address bits for the 64 KB after it: bank 7 gives 0x0807,
    // so offset 0xFFF0 there means 0x0807FFF0.
    out += record(0x04, 0, QByteArray::fromHex(QByteArray::number(0x0800 + bank, 16).rightJustified(4, '0')));
    for (int a = 0; a < 0x10000; a += 16) {
      QByteArray d(16, '\0');
      for (char& c : d) c = char(gen());
      // Bytes 10 and 11 of the very last data record lie at 0x0807FFFA and 0x0807FFFB; they hold
      // FF instead of random values.
      if (bank == 7 && a == 0xFFF0) d[10] = d[11] = char(0xFF);
      out += record(0x00, a, d);
    }
  }
  return out + ":0400000508000000EF\r\n:00000001FF\r\n";
}

BootBlocks boot() {
  BootBlocks b;
  b.headCpuStm32 = QByteArray(2, '\xFF');
  return b;
}

void BM_Stm32Image(benchmark::State& state) {
  const QByteArray hex = stm32Hex();
  for (auto _ : state) {
    const ConversionResult r = convertHex(hex, HexTarget::HeadCpuStm32, Stm32Type::Zelk, boot());
    if (!r.ok) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(r.sum);
  }
  state.counters["hex_bytes"] = double(hex.size());
}
BENCHMARK(BM_Stm32Image)->Unit(benchmark::kMillisecond);

void BM_BatchOfFive(benchmark::State& state) {
  QTemporaryDir dir;
  const QByteArray hex = stm32Hex();
  QStringList paths;
  for (int i = 0; i < 5; ++i) {
    const QString path = dir.filePath(QStringLiteral("fw%1.hex").arg(i));
    QFile f(path);
    // A short write counts as a failure too; once the error is set, the loop below runs no
    // iteration.
    if (!f.open(QIODevice::WriteOnly) || f.write(hex) != hex.size()) state.SkipWithError("cannot write");
    paths << path;
  }
  const HexSelection s = selectSources(paths);
  for (auto _ : state) {
    const QStringList st = convertBatch(s, HexTarget::HeadCpuStm32, Stm32Type::Zelk, boot(), QDate(2024, 3, 15));
    benchmark::DoNotOptimize(st.size());
    // The PIC files are deleted off the clock, so that each round starts from a folder without
    // them.
    state.PauseTiming();
    for (const QString& f : QDir(dir.path()).entryList({QStringLiteral("*.PIC")}, QDir::Files))
      QFile::remove(dir.filePath(f));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BatchOfFive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
