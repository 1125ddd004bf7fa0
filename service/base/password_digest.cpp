/*
 * Derives, stores and checks password digests. Both protectPassword overloads end in pbkdf2Sha256
 * and write its result beside the salt and iteration count. passwordMatches gets these back
 * through parse and repeats the derivation for the entry, so values stored under another iteration
 * count still match.
 */
#include "base/password_digest.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

namespace svc {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;

// Constant-time comparison: how far two digests agree must not show in the time.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct Parsed {
  int iterations = 0;
  QByteArray salt;
  QByteArray digest;
};

bool parse(const QString& stored, Parsed& out) {
  const QStringList parts = stored.split(QLatin1Char('$'));
  if (parts.size() != 4 || parts[0] != QLatin1String(kScheme)) return false;
  bool ok = false;
  out.iterations = parts[1].toInt(&ok);
  // The count comes from the stored text itself, so the upper limit bounds the work
  // passwordMatches can be made to do.
  if (!ok || out.iterations < 1 || out.iterations > 10'000'000) return false;
  out.salt = QByteArray::fromHex(parts[2].toLatin1());
  out.digest = QByteArray::fromHex(parts[3].toLatin1());
  // fromHex skips characters that are not hex digits, so a damaged digest shows up here as a wrong
  // length.
  return !out.salt.isEmpty() && out.digest.size() == kDigestBytes;
}

}  // namespace

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
  QByteArray out;
  QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
  // One HMAC block gives 32 bytes: a length of 32 takes one pass, 40 would take two and cut 64
  // bytes back to 40. PBKDF2 numbers blocks from 1, big-endian.
  for (quint32 block = 1; out.size() < length; ++block) {
    QByteArray counter(4, '\0');
    counter[0] = static_cast<char>(block >> 24);
    counter[1] = static_cast<char>(block >> 16);
    counter[2] = static_cast<char>(block >> 8);
    counter[3] = static_cast<char>(block);
    mac.reset();
    mac.addData(salt);
    mac.addData(counter);
    QByteArray u = mac.result();
    QByteArray t = u;
    // The u computed above is already the first round, hence the start at 1; each later round
    // hashes the previous u and folds it into t.
    for (int i = 1; i < iterations; ++i) {
      mac.reset();
      mac.addData(u);
      u = mac.result();
      for (qsizetype k = 0; k < t.size(); ++k) t[k] = static_cast<char>(t[k] ^ u[k]);
    }
    out.append(t);
  }
  return out.left(length);
}

QString protectPassword(const QString& password, const QByteArray& salt, int iterations) {
  const QByteArray digest = pbkdf2Sha256(password.toUtf8(), salt, iterations, kDigestBytes);
  return QStringLiteral("%1$%2$%3$%4")
      .arg(QLatin1String(kScheme))
      .arg(iterations)
      .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(digest.toHex()));
}

QString protectPassword(const QString& password) {
  QByteArray salt(kSaltBytes, '\0');
  // fillRange counts 32-bit words, so 16 bytes are 4.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), kSaltBytes / 4);
  return protectPassword(password, salt, kPasswordIterations);
}

bool isProtectedForm(const QString& stored) {
  Parsed p;
  return parse(stored, p);
}

bool passwordMatches(const QString& stored, const QString& entry) {
  if (stored.isEmpty()) return false;
  Parsed p;
  if (!parse(stored, p)) return sameBytes(stored.toUtf8(), entry.toUtf8());
  return sameBytes(pbkdf2Sha256(entry.toUtf8(), p.salt, p.iterations, kDigestBytes), p.digest);
}

}  // namespace svc
