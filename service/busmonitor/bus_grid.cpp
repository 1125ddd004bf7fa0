/*
 * Supplies the fixed captions of the window, the design values of its controls and the conversions
 * between numbers and shown text. The monitor reads some labels back as numbers through
 * leadingNumber(), so an empty label must count as 0.
 */
#include "busmonitor/bus_grid.h"

namespace busmon {

const std::array<const char*, 7> kTriggerCaptions = {
    "Stop bei Modulfehler",    "Stop bei Warnung",         "Stop nach Kommando",
    "Stop nach Parametrierung", "Stop nach Zeitscheibe",   "Stop beiKopf-CPU Fehler",
    "online Aktualisierung der Tabelle"};

const std::array<const char*, 8> kPointerCaptions = {
    "akt. Busmonpointer:",   "(first) Stop-Pointer:", "Summe Zyklen:",          "Anzahl Triggerpaare:",
    "Anzahl Busüberläufe:", "Zeitzyklus:",           "Zeitzyklus (max) [ms]:", "Diff.Buskomm.(max):"};

const std::array<const char*, 10> kModuleGridNames = {"Fahrmodul-1", "Fahrmodul-2",  "Cleanmodul-1", "Cleanmodul-2",
                                                      "Hubmodul-1",  "Hubmodul-2",   "Zubehörmodul", "Servicemodul",
                                                      "",            ""};

// Assigning a fresh object also restores the members that have only in-class defaults, such as the
// trigger ticks.
void Controls::reset() {
  *this = Controls(Controls::NoReset{});
}

QString hexByte(int value) { return QString::number(value & 0xFF, 16).toUpper(); }

long leadingNumber(const QString& text) {
  int i = 0;
  const int n = int(text.size());
  while (i < n && text[i] == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) negative = text[i++] == QLatin1Char('-');
  long v = 0;
  // isDigit() also accepts digits of other scripts, for which subtracting '0' would give a wrong
  // value; hence the ASCII limit.
  while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
    // Stops at nine digits so that a 32-bit long can't overflow; further digits are skipped:
    // "1234567890" gives 123456789.
    if (v < 100000000) v = v * 10 + (text[i].unicode() - '0');
    ++i;
  }
  return negative ? -v : v;
}

bool isWholeNumber(const QString& text, long* value) {
  const QString t = text.trimmed();
  bool ok = false;
  const long v = t.toLong(&ok);
  // On failure, which includes empty text and overflow, *value keeps its old content.
  if (ok && value) *value = v;
  return ok;
}

}  // namespace busmon

namespace busmon {

Controls::Controls(NoReset) {
  for (size_t i = 0; i < triggerCaption.size(); ++i) triggerCaption[i] = QString::fromUtf8(kTriggerCaptions[i]);
  triggerVisible.fill(true);
  stop_value = {QStringLiteral("0"), QStringLiteral("0")};
  Druckseiten = {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("35")};
}

}  // namespace busmon
