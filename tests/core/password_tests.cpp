/*
 * Checks the key derivation on its own and then the protected form in which a password is stored.
 * protectPassword turns a text into that form, isProtectedForm recognises it, and passwordMatches
 * takes the stored value first and the typed password second. Stored values in plain text are
 * accepted by passwordMatches too, but isProtectedForm does not count them as digests.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include "base/password_digest.h"

TEST(PasswordDigest, Pbkdf2Sha256MatchesPublishedVectors) {
  struct Case {
    const char* password;
    const char* salt;
    int iterations;
    const char* hex;
  };
  const Case cases[] = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(svc::pbkdf2Sha256(c.password, c.salt, c.iterations, 32).toHex(), QByteArray(c.hex)) << c.iterations;
  }
  // A derived key longer than one hash block (second block appended).
  const QByteArray longKey = svc::pbkdf2Sha256("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40);
  // 40 bytes need two SHA-256 blocks of 32: the whole first one and 8 bytes of the second.
  EXPECT_EQ(longKey.toHex(), QByteArray("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"));
}

TEST(PasswordDigest, ProtectedFormIsSaltedAndVerifies) {
  const QString a = svc::protectPassword(QStringLiteral("geheim"));
  const QString b = svc::protectPassword(QStringLiteral("geheim"));
  EXPECT_TRUE(svc::isProtectedForm(a));
  EXPECT_NE(a, b);  // fresh salt each time
  EXPECT_FALSE(a.contains(QStringLiteral("geheim")));
  EXPECT_TRUE(svc::passwordMatches(a, QStringLiteral("geheim")));
  EXPECT_TRUE(svc::passwordMatches(b, QStringLiteral("geheim")));
  EXPECT_FALSE(svc::passwordMatches(a, QStringLiteral("Geheim")));
  EXPECT_FALSE(svc::passwordMatches(a, QString()));
  // Letters outside ASCII must survive the conversion to bytes on both sides.
  EXPECT_TRUE(svc::passwordMatches(svc::protectPassword(QString::fromUtf8("Grüße")), QString::fromUtf8("Grüße")));
}

TEST(PasswordDigest, StoredValuesThatAreNotDigests) {
  // An older installation's plain value still verifies (so it can be taken
  // over); an empty one verifies nothing; broken digests are not digests.
  EXPECT_TRUE(svc::passwordMatches(QStringLiteral("alt123"), QStringLiteral("alt123")));
  EXPECT_FALSE(svc::passwordMatches(QStringLiteral("alt123"), QStringLiteral("alt12")));
  // Without this rule an empty stored value would equal an empty input and match.
  EXPECT_FALSE(svc::passwordMatches(QString(), QString()));
  // The broken digests have zero iterations, an iteration count that is no number, a digest of two
  // bytes, and another scheme name.
  const char* notDigests[] = {"", "alt123", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$x$0011$" "00",
                              "pbkdf2-sha256$1000$0011$abcd", "md5$1$00$00"};
  for (const char* s : notDigests) EXPECT_FALSE(svc::isProtectedForm(QString::fromLatin1(s))) << s;
}
