// libFuzzer entry: the battery and charger tables of the add-on kit windows
// as they lie in the machine-data folder (Batterie.txt,
// BatterieSTM32Kompakt.txt, the two Mervo tables, the charger table of the
// STM32 head) and the record loop they share; then the offered lists and the
// matching against a block the controller sent. Every kept field must be
// inside its table's rule, every list position a record of the table.
//
// Input: [table][machine type][block length] [block] then the table file.
#include <cstdlib>
#include <vector>

#include "addons/battery_kits.h"
#include "addons/mervo_addons.h"
#include "addons/stm32_head_addons.h"
#include "addons/table_records.h"

using namespace addons;

namespace {

void inRange(int v, int lo, int hi) {
  if (v < lo || v > hi) std::abort();
}

void listIn(const std::vector<int>& list, int slotCount) {
  int last = -1;
  for (int i : list) {
    if (i <= last || i >= slotCount) std::abort();  // record order, each once
    last = i;
  }
}

void matchIn(int position, const std::vector<int>& list) {
  if (position < -1 || position >= int(list.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int which = data[0] % 6;
  const int machineType = data[1];
  const size_t blockLength = std::min<size_t>(data[2], size - 3);
  const std::vector<uint8_t> block(data + 3, data + 3 + blockLength);
  const QByteArray file(reinterpret_cast<const char*>(data + 3 + blockLength), qsizetype(size - 3 - blockLength));

  switch (which) {
    case 0: {
      BatteryTable table;
      readBatteryList(file, table);
      for (const BatteryRecord& r : table) {
        inRange(r.kind, 0, 5), inRange(r.capacity, 0, 1000), inRange(r.column5, 0, 10);
        inRange(r.maskA, 0, 8), inRange(r.maskB, 0, 6), inRange(int(r.name.size()), 0, 20);
      }
      for (const BatteryWindow w : {BatteryWindow::Hybrid, BatteryWindow::Kompakt}) {
        const std::vector<int> list = offeredBatteries(table, w, machineType % 30);
        listIn(list, kBatteryRecordSlots);
        matchIn(w == BatteryWindow::Hybrid ? matchHybridBattery(block, table, list)
                                          : matchCompactBattery(block, 20 + machineType % 2, table, list),
                list);
      }
      BatteryTable corrected = table;
      applyCompactCorrection(corrected, blockLength ? std::optional<uint8_t>(block[0]) : std::nullopt);
      break;
    }
    case 1: {
      Stm32KompaktRecords records;
      readStm32KompaktTable(file, records);
      for (const Stm32KompaktBatteryRecord& r : records) {
        inRange(r.code, 0, 65535);
        if (!r.name.isEmpty()) inRange(int(r.name.size()), 30, 30);
      }
      const std::vector<int> list = offeredStm32KompaktBatteries(records);
      listIn(list, kStm32KompaktRecordSlots);
      matchIn(matchStm32KompaktCode(machineType, records, list), list);
      break;
    }
    case 2:
    case 3: {
      MervoRecords records;
      const bool palvo = which == 3;
      readMervoBatteryTable(file, palvo, records);
      for (const MervoBatteryRecord& r : records) {
        inRange(r.code, 0, 9);
        if (!r.name.isEmpty()) inRange(int(r.name.size()), 16, 16);
        if (!palvo && r.value3 != 0) std::abort();
      }
      const std::vector<int> list = mervoBatteryList(records, 30 + machineType % 7);
      listIn(list, kMervoRecordSlots);
      if (list.size() > 16) std::abort();
      break;
    }
    case 4: {
      ChargerRecords records;
      readChargerTable(file, 1 + machineType % 8, records);
      for (const ChargerTableRecord& r : records) {
        inRange(r.code, 0, 65535);
        if (!r.name.isEmpty()) inRange(int(r.name.size()), 16, 16);
      }
      const std::vector<int> list = chargerBatteryList(records, ChargerOffer(machineType % kChargerOffers));
      listIn(list, kChargerRecordSlots);
      matchIn(matchChargerBlock(block, records, list), list);
      matchIn(matchBatteryCode(machineType, records, list), list);
      if (!list.empty() && chargerBlock(records[size_t(list[0])], block).size() != size_t(kChargerBlockBytes)) std::abort();
      break;
    }
    default: {
      // The shared loop with a table that takes any field: records are
      // counted in order and never more than the file has line feeds.
      const int fields = 1 + machineType % 30;
      int expected = 0;
      const TableRecords r = readTableRecords(
          file, fields, (machineType & 32) ? ExtraFields::AsLast : ExtraFields::Ignored,
          [&](int field, const lists::ListField&) {
            inRange(field, 1, fields);
            return machineType & 64 && field == 1 ? FieldCheck::SkipLine : FieldCheck::Good;
          },
          [&](int record) {
            if (record != expected++) std::abort();
          });
      if (r.records != expected || r.records > file.count('\n')) std::abort();
      break;
    }
  }
  return 0;
}
