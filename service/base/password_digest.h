#pragma once
// Protected form of the supervisor password: a salted, slow one-way digest,
// so that neither the settings store nor the installation's configuration
// holds a password in plain text.
//
// Form: "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>"
// (PBKDF2 with HMAC-SHA-256, 16-byte random salt, 32-byte digest). Passwords
// are taken as their UTF-8 bytes.
#include <QByteArray>
#include <QString>

namespace svc {

inline constexpr int kPasswordIterations = 20000;

// A new protected form of `password` with a fresh random salt.
QString protectPassword(const QString& password);
// Same, with a given salt (tests and the install-tree generator).
QString protectPassword(const QString& password, const QByteArray& salt, int iterations);

// True when `stored` has the protected form above.
bool isProtectedForm(const QString& stored);

// True when `entry` is the password that `stored` protects. A `stored` value
// that is not in the protected form (an older installation kept it in plain
// text) is compared as it stands; an empty `stored` matches nothing.
bool passwordMatches(const QString& stored, const QString& entry);

// PBKDF2-HMAC-SHA-256 (exposed for tests against published vectors).
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

}  // namespace svc
