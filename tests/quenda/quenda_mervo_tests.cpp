// The Mervo charger's update through the real converter library: the window
// hands the boot loader (768) and then the firmware (1024) to quenda_dll,
// which carries them to the simulated machine node. The engine's own
// telegrams (the update-mode handshake) go to the test converter library.
#include <filesystem>
#include <thread>

#include "download_target.h"
#include "mervo_link.h"
#include "quenda_rig.h"

namespace {

using namespace std::chrono_literals;

class MervoRealConverter : public quendatest::QuendaRig {
 protected:
  // The window's install root is a temporary one: the converter finds its
  // CAN driver there as in the staged root. The link goes before the root.
  struct DriverLink {
    std::filesystem::path at;
    explicit DriverLink(mervotest::MervoCanLink& L) : at(L.root.path().toStdString() + "/can_dll") {
      std::filesystem::create_directory_symlink(TX_STAGED_ROOT "/can_dll", at);
    }
    ~DriverLink() { std::filesystem::remove(at); }
  };
};

QByteArray bytes(const quendatest::V& v) { return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size())); }

quendatest::V pattern(size_t n, uint8_t seed) {
  quendatest::V v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31 + (i >> 8));
  return v;
}

TEST_F(MervoRealConverter, ChargerLoaderThenFirmware) {
  mervotest::MervoCanLink L(download::MervoWindow::Mervo);
  engine::ConverterLibraries real{"/nonexistent/libzelk_lib.so", TX_STAGED_ROOT "/can_dll/libquenda_dll.so"};
  const DriverLink driver(L);
  connect();
  simnode::DownloadTarget target(machine);
  const quendatest::V loader = pattern(700, 3), firmware = pattern(2500, 9);
  L.put("module\\OnboardladerTce\\", "BootloaderII_lader_tce.hex", bytes(loader));
  L.put("module\\OnboardladerTce\\firmware\\", "c.hex", bytes(firmware));
  L.st.MachineType = 35;
  L.dl->libraries = &real;
  // The converter works in real time: the virtual passes leave it room.
  L.ctx.wait.eachPass = [&] {
    L.step();
    std::this_thread::sleep_for(100us);
  };
  const size_t before = target.records().size();
  L.startWith(6, "c.hex");

  EXPECT_TRUE(L.logHas(10));
  EXPECT_EQ(L.dl->frame.panels[0], mervotest::text(7, 10));
  // The transfers' block ids in order: the boot loader at 768, then the
  // firmware at 1024.
  std::vector<uint32_t> ids;
  for (size_t i = before; i < target.records().size(); ++i)
    if (ids.empty() || ids.back() != target.records()[i].uploadIndex) ids.push_back(target.records()[i].uploadIndex);
  EXPECT_EQ(ids, (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(target.file(), firmware);
  EXPECT_TRUE(L.dl->frame.fertigEnabled);
}

TEST_F(MervoRealConverter, AFirmwareStartWhileTheLinkIsDownIsNamed) {
  mervotest::MervoCanLink L(download::MervoWindow::Stm32Kompakt);
  engine::ConverterLibraries real{"/nonexistent/libzelk_lib.so", TX_STAGED_ROOT "/can_dll/libquenda_dll.so"};
  // Never initialised: the converter refuses the start.
  L.put("Kompakt_STM32\\q14_08s\\firmware\\", "a.pic", bytes(pattern(18432, 5)));
  L.dl->libraries = &real;
  L.startWith(0, "a.pic");
  EXPECT_EQ(L.dl->frame.panels[0], mervotest::text(7, 9));
  EXPECT_TRUE(L.dl->frame.panels[2].startsWith("AufrufNr/canretval: 1/"));
  EXPECT_NE(L.dl->frame.panels[2], "AufrufNr/canretval: 1/ 0");
  EXPECT_FALSE(L.logHas(10));
}

}  // namespace
