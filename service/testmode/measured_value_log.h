#pragma once
// Measured-value logs: the files the test windows write while recording is
// on and the evaluation window reads. One registry holds every open log by
// its owner (a test window's name), so the recording and evaluation windows
// can close them all and a tester finds out that its log was closed.
//
// A line is four fields: " <number or address>, <kind>, <raw 16-bit>,<time>"
// and CR LF, in 8-bit characters. Every line goes to the file in one write,
// so a reader sees whole lines only.
#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

class QFile;

namespace svc {

// The fixed log folder in the program's Windows form.
inline const QString& measuredValueLogFolder() {
  static const QString folder = QStringLiteral("C:\\Tarvix\\");
  return folder;
}

// One log line with its CR LF.
QByteArray measuredValueLogLine(uint16_t address, int kind, uint16_t raw, const QString& timeText);

// The file name of a log from MeasurementFileName (which may hold the full
// path of an earlier log): the part after the last "\" or "/"; empty, "."
// and ".." give "MwDatei"; characters no file name may hold become "_".
QString bareLogName(const QString& measurementFileName);
// The dated name of the testers that add machine and date:
// <name>_<machine>_<day><month><year>.txt, "MwDatei_<machine>_..." when
// the name is empty, then cut and cleaned as bareLogName().
QString datedLogName(const QString& measurementFileName, const QString& machineName, const QDate& date);

class MeasuredValueLogs {
 public:
  static MeasuredValueLogs& instance();

  // How an existing file of the chosen name is treated.
  enum class Existing {
    Replace,   // bare names: the file is emptied and written afresh
    NextFree,  // dated names: "_1", "_2", ... before ".txt"; existing files stay
  };
  // Opens the log of `owner` in the log folder (closing the owner's previous
  // one). Returns the log's full path in Windows form, or an empty string when
  // the file cannot be opened.
  QString open(const QString& owner, const QString& fileName, Existing existing);
  bool isOpen(const QString& owner) const;
  // Appends one line; false (and the log closed) when it cannot be written.
  bool write(const QString& owner, const QByteArray& line);
  void close(const QString& owner);
  // The recording and evaluation windows close every log of the program.
  void closeAll();
  // The local path of the owner's open log (empty when none).
  QString localFile(const QString& owner) const;

 private:
  std::map<QString, std::unique_ptr<QFile>> open_;
};

}  // namespace svc
