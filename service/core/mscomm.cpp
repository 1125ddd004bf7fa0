#include "core/mscomm.h"

#include <QSerialPort>
#include <QStringList>

#include <poll.h>

#include <cerrno>

#include "platform/com_ports.h"

namespace svc {

MSComm::MSComm(QObject* parent) : QObject(parent), port_(std::make_unique<QSerialPort>()) {
  connect(port_.get(), &QSerialPort::readyRead, this, &MSComm::inputArrived);
  connect(port_.get(), &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) { onError(int(e)); });
}

bool MSComm::hungUp() const {
  pollfd p{int(port_->handle()), POLLIN | POLLOUT, 0};
  if (p.fd < 0 || ::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void MSComm::onError(int error) {
  // The system's error of the failed call, before anything else can change it.
  const int systemError = errno;
  switch (QSerialPort::SerialPortError(error)) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
      break;
    default:
      // Time-outs of the zero-length waits, settings a device refuses,
      // calls on a closed port: nothing failed on the line.
      return;
  }
  if (failed_ || !port_->isOpen()) return;
  // A line stopped by flow control refuses bytes for a while ("resource
  // temporarily unavailable"); its output waits and the cycle bounds the wait.
  if (!hungUp() && (systemError == EAGAIN || systemError == EWOULDBLOCK || systemError == EINTR)) return;
  failed_ = true;
  lastError_ = port_->errorString();
  // Output that can never leave is dropped: the device would otherwise be
  // asked to take it again at every write notification.
  port_->clear(QSerialPort::Output);
  emit portFailed();
}

MSComm::~MSComm() {
  if (port_->isOpen()) port_->close();
}

bool MSComm::setCommPort(int port) {
  if (port_->isOpen()) {
    lastError_ = QStringLiteral("port number changed while the port is open");
    return false;
  }
  commPort_ = port;
  return true;
}

QString MSComm::devicePath() const { return QString::fromStdString(platform::comDevicePath(commPort_)); }

bool MSComm::setSettings(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) return false;
  bool okBaud = false, okData = false;
  const qint32 baud = parts[0].trimmed().toInt(&okBaud);
  const QString par = parts[1].trimmed().toUpper();
  const int data = parts[2].trimmed().toInt(&okData);
  const QString stop = parts[3].trimmed();
  if (!okBaud || baud <= 0 || !okData || data < 5 || data > 8) return false;
  if (par.size() != 1 || !QStringLiteral("NOEMS").contains(par)) return false;
  int stopBits = 0;
  if (stop == QLatin1String("1")) {
    stopBits = 1;
  } else if (stop == QLatin1String("2")) {
    stopBits = 2;
  } else if (stop == QLatin1String("1.5")) {
    stopBits = 3;
  } else {
    return false;
  }
  settings_ = text;
  baud_ = baud;
  parity_ = par[0].toLatin1();
  dataBits_ = data;
  stopBits_ = stopBits;
  if (port_->isOpen()) applySettings();
  return true;
}

void MSComm::setHandshaking(int mode) {
  handshaking_ = mode;
  if (port_->isOpen()) applySettings();
}

bool MSComm::applySettings() {
  bool ok = port_->setBaudRate(baud_);
  ok = port_->setDataBits(static_cast<QSerialPort::DataBits>(dataBits_)) && ok;
  QSerialPort::Parity p = QSerialPort::NoParity;
  switch (parity_) {
    case 'O': p = QSerialPort::OddParity; break;
    case 'E': p = QSerialPort::EvenParity; break;
    case 'M': p = QSerialPort::MarkParity; break;
    case 'S': p = QSerialPort::SpaceParity; break;
    default: break;
  }
  ok = port_->setParity(p) && ok;
  const auto stop = stopBits_ == 2 ? QSerialPort::TwoStop : stopBits_ == 3 ? QSerialPort::OneAndHalfStop : QSerialPort::OneStop;
  ok = port_->setStopBits(stop) && ok;
  QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
  if (handshaking_ == XonXoff) flow = QSerialPort::SoftwareControl;
  if (handshaking_ == RtsCts || handshaking_ == RtsXonXoff) flow = QSerialPort::HardwareControl;
  ok = port_->setFlowControl(flow) && ok;
  if (!ok) lastError_ = port_->errorString();
  return ok;
}

bool MSComm::portOpen() const { return port_->isOpen(); }

bool MSComm::setPortOpen(bool open) {
  if (!open) {
    if (port_->isOpen()) port_->close();
    failed_ = false;
    return true;
  }
  if (port_->isOpen()) return true;
  failed_ = false;
  openFailure_ = OpenFailure::None;
  port_->setPortName(devicePath());
  if (!port_->open(QIODevice::ReadWrite)) {
    lastError_ = port_->errorString();
    switch (port_->error()) {
      case QSerialPort::DeviceNotFoundError:
        openFailure_ = OpenFailure::Missing;
        break;
      case QSerialPort::PermissionError:  // lock file taken, EBUSY, EACCES
        openFailure_ = OpenFailure::InUse;
        break;
      default:
        openFailure_ = OpenFailure::Other;
        break;
    }
    return false;
  }
  // Settings a pseudo-terminal or an unusual adapter refuses are not fatal:
  // the line still carries bytes, and a wrong line shows as no answer.
  applySettings();
  return true;
}

void MSComm::pull() {
  // Take what the device holds now, without waiting and without needing the
  // event loop to have run since the bytes arrived.
  if (port_->isOpen()) port_->waitForReadyRead(0);
}

int MSComm::inBufferCount() {
  if (!port_->isOpen()) return -1;
  pull();
  if (failed_) return -1;
  return static_cast<int>(port_->bytesAvailable());
}

bool MSComm::setInBufferCount(int value) {
  if (!port_->isOpen() || value != 0) return false;
  pull();
  port_->readAll();
  return port_->clear(QSerialPort::Input);
}

int MSComm::outBufferCount() {
  if (!port_->isOpen() || failed_) return -1;
  return static_cast<int>(port_->bytesToWrite());
}

bool MSComm::setOutBufferCount(int value) {
  if (!port_->isOpen() || failed_ || value != 0) return false;
  return port_->clear(QSerialPort::Output);
}

QByteArray MSComm::input() {
  if (!port_->isOpen()) return {};
  pull();
  if (failed_) return {};
  QByteArray data = inputLen_ > 0 ? port_->read(inputLen_) : port_->readAll();
  if (nullDiscard_) data.replace('\0', QByteArray());
  return data;
}

bool MSComm::output(const QByteArray& bytes) {
  if (!port_->isOpen() || failed_) return false;
  if (port_->write(bytes) != bytes.size()) {
    lastError_ = port_->errorString();
    return false;
  }
  // Hand the bytes to the device now; the program does not wait for a
  // write notification. Bytes a stopped line refuses stay counted in
  // outBufferCount(); a device that failed fails the call.
  port_->flush();
  return !failed_;
}

std::optional<std::vector<uint8_t>> MSCommLine::input(size_t maxBytes) {
  if (!comm_.portOpen()) return std::nullopt;
  const int saved = comm_.inputLen();
  comm_.setInputLen(static_cast<int>(maxBytes));
  const QByteArray data = comm_.input();
  comm_.setInputLen(saved);
  if (comm_.failed()) return std::nullopt;
  return std::vector<uint8_t>(data.begin(), data.end());
}

bool MSCommLine::output(const uint8_t* data, size_t count) {
  return comm_.output(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count)));
}

}  // namespace svc
