// The boot-loader downloads carry what the converter programs write: each
// tool runs in a source folder as the converter windows start it, its output
// goes into the model's folder and the simulated controller must end up with
// exactly the tool's file.
#include <QByteArray>

#include <filesystem>
#include <fstream>

#include "boot_link.h"
#include "process_runner.h"

using namespace boottest;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, size_t size, unsigned seed) {
  std::ofstream f(p, std::ios::binary);
  for (size_t i = 0; i < size; ++i) f.put(char(uint8_t(i * 31 + seed + i / 251)));
}

QByteArray readAll(const fs::path& p) {
  QFile f(QString::fromStdString(p.string()));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

}  // namespace

TEST(BootToolOutputs, EachWindowSendsTheToolsFileWhole) {
  struct Case {
    const char* what;
    BootWindow window;
    const char* sub;
    std::function<fs::path(const fs::path&)> make;  // runs the tool, returns its output
    int blocks;      // data blocks (0: not checked)
    int lastNumber;  // block number of the last data block (0: not checked)
    QString lastDisplay;
  };
  const Case cases[] = {
      {"langbundle", BootWindow::HybridTexts, "texte\\",
       [](const fs::path& dir) {
         write(dir / "upd.bin", 256 * 268, 5);
         EXPECT_EQ(flashtest::runProgram(LANGBUNDLE_EXE, {"upd.bin"}, dir).status, 0);
         return dir / "upd.hex";
       },
       1240, 21719, text(7, 7) + "  1240/ 1240"},
      {"flashpack", BootWindow::CompactTexts, "texte\\",
       [](const fs::path& dir) {
         write(dir / "menues.men", 6000, 1);
         write(dir / "de.lang", 2500, 2);
         write(dir / "en.lang", 2500, 3);
         EXPECT_EQ(flashtest::runProgram(FLASHPACK_EXE, {"texte"}, dir).status, 0);
         return dir / "texte.hex";
       },
       0, 0, QString()},
      {"fwrecode", BootWindow::CompactFirmware, "firmware\\",
       [](const fs::path& dir) {
         write(dir / "fw.a43", 0xE400, 7);
         EXPECT_EQ(flashtest::runProgram(FWRECODE_EXE, {"fw"}, dir).status, 0);
         return dir / "fw.hex";
       },
       464, 1487, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootLink L(c.window);
    QTemporaryDir source;
    const fs::path out = c.make(fs::path(source.path().toStdString()));
    const QByteArray file = readAll(out);
    ASSERT_GT(file.size(), 0);
    if (c.window == BootWindow::HybridTexts) L.putLoader(imageBytes(640));
    // The converter's record names are upper case; the list finds them.
    L.put(c.sub, QString::fromStdString(out.stem().string()).toUpper() + ".HEX", file);
    L.startWith();
    const size_t phase = c.window == BootWindow::HybridTexts ? 1 : 0;
    EXPECT_EQ(L.sim.bootImage(phase), padded(file));
    EXPECT_TRUE(L.sim.bootPhaseClosed(phase));
    EXPECT_TRUE(L.dl->frame.fertigEnabled);
    if (c.window == BootWindow::CompactTexts) {
      EXPECT_GE(file.size(), 26 * 320);
    }
    if (c.blocks > 0) {
      const auto n = L.blockNumbers(L.firstRequest);
      const auto data = std::count_if(n.begin(), n.end(), [&](int k) { return k >= 1024; });
      EXPECT_EQ(data, c.blocks);
      EXPECT_EQ(*std::max_element(n.begin(), n.end()), c.lastNumber);
    }
    if (!c.lastDisplay.isEmpty()) {
      EXPECT_TRUE(L.sawSpalte2(c.lastDisplay));
    }
  }
}
