#pragma once
// MSComm1: the main window's serial-port component, a thin wrapper over
// QSerialPort with the properties the program sets: port number, the
// "baud,parity,data,stop" settings text, handshaking, read length, buffer
// sizes and counts, thresholds, NUL handling and input mode.
//
// The port number maps to a device by the platform rule (TX_COM<n>,
// comports.map, /dev/ttyUSB<n-1>). The program polls: the counts and reads
// pull what the device holds at the moment of the call. Two notifications
// only tell the communication cycle that polling is worth it now: bytes
// arrived, or the device failed.
//
// A device that hangs up or fails (a pulled adapter, the far end of a
// pseudo-terminal closed, a read or write error) stays failed until the port
// is closed: the counts then report -1 and reads and writes fail, so the
// cycle sees a failing port operation. A line that only refuses bytes for a
// while (stopped by flow control) is no failure; its output waits.
// Failures never throw: the calls report false, nothing or -1, and
// lastError() says why.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

#include "engine/port_router.h"

class QSerialPort;

namespace svc {

class MSComm : public QObject {
  Q_OBJECT
 public:
  enum Handshaking { NoHandshaking = 0, XonXoff = 1, RtsCts = 2, RtsXonXoff = 3 };
  enum InputMode { InputModeText = 0, InputModeBinary = 1 };

  explicit MSComm(QObject* parent = nullptr);
  ~MSComm() override;

  int commPort() const { return commPort_; }
  // Only while the port is closed; false otherwise.
  bool setCommPort(int port);
  QString devicePath() const;

  QString settings() const { return settings_; }
  // "38400,N,8,1"; false (and nothing changed) for a text that is not of that form.
  bool setSettings(const QString& text);
  qint32 baudRate() const { return baud_; }
  char parity() const { return parity_; }
  int dataBits() const { return dataBits_; }
  int stopBits() const { return stopBits_; }

  int handshaking() const { return handshaking_; }
  void setHandshaking(int mode);

  int inputLen() const { return inputLen_; }     // bytes per input(); 0 = all
  void setInputLen(int n) { inputLen_ = n < 0 ? 0 : n; }
  int inBufferSize() const { return inBufferSize_; }
  void setInBufferSize(int n) { inBufferSize_ = n; }
  int outBufferSize() const { return outBufferSize_; }
  void setOutBufferSize(int n) { outBufferSize_ = n; }
  int rThreshold() const { return rThreshold_; }
  void setRThreshold(int n) { rThreshold_ = n; }
  int sThreshold() const { return sThreshold_; }
  void setSThreshold(int n) { sThreshold_ = n; }
  bool nullDiscard() const { return nullDiscard_; }
  void setNullDiscard(bool on) { nullDiscard_ = on; }
  int inputMode() const { return inputMode_; }
  void setInputMode(int mode) { inputMode_ = mode; }

  bool portOpen() const;
  // Opens (true) or closes (false) the port; false when opening failed.
  bool setPortOpen(bool open);

  // Why the last opening failed. A port held open elsewhere (its lock file
  // taken, the device busy or refused) is told apart from a device that is
  // not there: the first may come free, the second will not answer.
  enum class OpenFailure { None, Missing, InUse, Other };
  OpenFailure lastOpenFailure() const { return openFailure_; }

  // Bytes waiting in the input; -1 when the port is not open.
  int inBufferCount();
  // Only 0 is meaningful: discards the input (device and buffer).
  bool setInBufferCount(int value);
  // Bytes not yet sent; -1 when the port is not open.
  int outBufferCount();
  // Only 0 is meaningful: discards unsent output.
  bool setOutBufferCount(int value);

  // Takes what waits in the input, at most inputLen() bytes (all with 0).
  // NUL bytes are dropped when nullDiscard() is set.
  QByteArray input();
  // Writes the bytes; false when the port is not open or the write failed.
  bool output(const QByteArray& bytes);

  QString lastError() const { return lastError_; }
  // The open device hung up or failed; cleared by closing or opening the port.
  bool failed() const { return failed_; }

 signals:
  // Bytes arrived at the device.
  void inputArrived();
  // The device hung up or failed (once per opening).
  void portFailed();

 private:
  bool applySettings();
  void pull();
  void onError(int error);
  bool hungUp() const;

  std::unique_ptr<QSerialPort> port_;
  int commPort_ = 1;
  QString settings_ = QStringLiteral("9600,N,8,1");
  qint32 baud_ = 9600;
  char parity_ = 'N';
  int dataBits_ = 8;
  int stopBits_ = 1;
  int handshaking_ = NoHandshaking;
  int inputLen_ = 0;
  int inBufferSize_ = 1024;
  int outBufferSize_ = 512;
  int rThreshold_ = 0;
  int sThreshold_ = 0;
  bool nullDiscard_ = false;
  int inputMode_ = InputModeText;
  QString lastError_;
  bool failed_ = false;
  OpenFailure openFailure_ = OpenFailure::None;
};

// MSComm1 as the serial line behind the communication engine's port router.
class MSCommLine final : public engine::SerialLine {
 public:
  explicit MSCommLine(MSComm& comm) : comm_(comm) {}
  int commPort() const override { return comm_.commPort(); }
  bool portOpen() const override { return comm_.portOpen(); }
  bool setPortOpen(bool open) override { return comm_.setPortOpen(open); }
  int inBufferCount() override { return comm_.inBufferCount(); }
  int outBufferCount() override { return comm_.outBufferCount(); }
  std::optional<std::vector<uint8_t>> input(size_t maxBytes) override;
  bool output(const uint8_t* data, size_t count) override;
  void discardInput() override { comm_.setInBufferCount(0); }
  void discardOutput() override { comm_.setOutBufferCount(0); }
  bool signalsInput() const override { return true; }

 private:
  MSComm& comm_;
};

}  // namespace svc
