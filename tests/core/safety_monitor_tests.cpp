// What the safety-sensor window shows of the records of job 41.
#include <gtest/gtest.h>

#include "diagnosis/safety_sensor.h"

using svc::SafetyMonitor;

// Byte n of a record carries sensor n. The low five bits are a step number and the distance is 25
// + 5 * step cm; the upper bits are the status. 0x47 gives step 7, so 25 + 35 = 60 cm, and status
// 0x40.
TEST(SafetyMonitor, OneRecordGivesTheLabelsAndCounts) {
  SafetyMonitor m;
  EXPECT_TRUE(m.safety()[0].isEmpty());  // the design captions stay until the first answer
  m.update({0x01, 0x47, 0x10, 0x20, 0x30});
  EXPECT_EQ(m.safety()[0], QStringLiteral("Sammelstatus:  1"));
  EXPECT_EQ(m.safety()[1], QStringLiteral("Sensor1: 7 /  60cm"));
  EXPECT_EQ(m.safety()[2], QStringLiteral("Sensor2: 16 /  105cm"));
  EXPECT_EQ(m.sensorStatus()[0], QStringLiteral("Status Sensor1:  40"));
  EXPECT_EQ(m.sensorStatus()[1], QStringLiteral("Status Sensor2:  0"));
  EXPECT_EQ(m.sensorErrors()[0], QStringLiteral("Anzahl Fehler:  1"));
  EXPECT_EQ(m.sensorErrors()[1], QStringLiteral("Anzahl Fehler:  0"));
  EXPECT_EQ(m.sensorCounter(), QStringLiteral("Werte Sensor1:  1     Werte Sensor2:  0"));

  // Byte 0 = 0 counts no value, but the labels follow the record.
  m.update({0x00, 0xC1, 0x42, 0x00, 0x1F});
  EXPECT_EQ(m.valueCount(1), 1u);
  EXPECT_EQ(m.valueCount(2), 0u);
  EXPECT_EQ(m.safety()[0], QStringLiteral("Sammelstatus:  0"));
  EXPECT_EQ(m.safety()[1], QStringLiteral("Sensor1: 1 /  30cm"));
  EXPECT_EQ(m.safety()[4], QStringLiteral("Sensor4: 31 /  180cm"));
  EXPECT_EQ(m.sensorStatus()[0], QStringLiteral("Status Sensor1:  C0"));
  // A status other than 0 counts as an error: 0x47 and 0xC1 make two for sensor 1, 0x10 and 0x42
  // make one for sensor 2.
  EXPECT_EQ(m.errorCount(1), 2);
  EXPECT_EQ(m.errorCount(2), 1);
  // Byte 0 names the sensor whose value counter goes up, here sensor 2.
  m.update({0x02, 0, 0, 0, 0});
  EXPECT_EQ(m.sensorCounter(), QStringLiteral("Werte Sensor1:  1     Werte Sensor2:  1"));
}

TEST(SafetyMonitor, HistoryWrapsAfterThirtyAndFreezesOnStop) {
  SafetyMonitor m;
  // Thirty records fill cells 0 to 29 and bring the position back to 0. The last has step 29,
  // hence 25 + 145 = 170, and its cell is green while the one before it has turned grey.
  for (int i = 0; i < 30; ++i) m.update({0, uint8_t(i % 32), 0, 0, 0});
  EXPECT_EQ(m.position(), 0);
  EXPECT_EQ(m.history(1)[29].colour, SafetyMonitor::historyGreen());
  EXPECT_EQ(m.history(1)[29].text, QStringLiteral(" 170"));
  EXPECT_EQ(m.history(1)[28].colour, SafetyMonitor::historyGrey());
  // The next record overwrites cell 0, so cell 29 has to lose its green across the wrap.
  m.update({0, 3, 4, 0, 0});
  EXPECT_EQ(m.history(1)[29].colour, SafetyMonitor::historyGrey());
  EXPECT_EQ(m.history(2)[29].colour, SafetyMonitor::historyGrey());
  EXPECT_EQ(m.history(1)[0].text, QStringLiteral(" 40"));
  EXPECT_EQ(m.history(2)[0].text, QStringLiteral(" 45"));
  EXPECT_EQ(m.history(1)[0].colour, SafetyMonitor::historyGreen());
  EXPECT_EQ(m.position(), 1);

  // Stopped: the rows keep their cells while the labels go on.
  m.toggleFreeze();
  // A copy, so the cells after the later records are compared with the cells as they stood at the
  // stop.
  const auto row1 = m.history(1);
  for (int i = 0; i < 5; ++i) m.update({1, 9, 0, 0, 0});
  EXPECT_EQ(m.safety()[1], QStringLiteral("Sensor1: 9 /  70cm"));
  EXPECT_EQ(m.valueCount(1), 5u);
  for (int i = 0; i < SafetyMonitor::kCells; ++i) {
    EXPECT_EQ(m.history(1)[size_t(i)].text, row1[size_t(i)].text);
    EXPECT_EQ(m.history(1)[size_t(i)].colour, row1[size_t(i)].colour);
  }
  EXPECT_EQ(m.position(), 1);
  // Running again: on where the rows stopped.
  m.toggleFreeze();
  m.update({0, 9, 0, 0, 0});
  EXPECT_EQ(m.history(1)[1].text, QStringLiteral(" 70"));
  EXPECT_EQ(m.history(1)[0].colour, SafetyMonitor::historyGrey());
  EXPECT_EQ(m.position(), 2);

  m.reset();
  EXPECT_EQ(m.position(), 0);
  EXPECT_EQ(m.valueCount(1), 0u);
  EXPECT_FALSE(m.frozen());
}
