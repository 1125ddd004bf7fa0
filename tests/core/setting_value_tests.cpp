/*
 * Checks how a setting's text becomes a port from 1 to 16, else 1, and a language index from 1 to
 * 17, else 0; blanks around the number are accepted, trailing characters and overflow are not.
 */
#include <gtest/gtest.h>

#include "app/startup.h"

TEST(StartUpSettingValues, PortAndLanguageFallBackOnAnythingInvalid) {
  struct Case {
    const char* text;
    int port;
    int language;
  };
  const Case cases[] = {
      {"", 1, 0},       {"1", 1, 1},     {"16", 16, 16},  {" 7 ", 7, 7},    {"17", 1, 17},
      {"18", 1, 0},     {"0", 1, 0},     {"-3", 1, 0},    {"abc", 1, 0},    {"3x", 1, 0},
      {"2.5", 1, 0},    {"99999999999", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(svc::comPortFromSetting(QString::fromLatin1(c.text)), c.port) << '"' << c.text << '"';
    EXPECT_EQ(svc::languageIndexFromSetting(QString::fromLatin1(c.text)), c.language) << '"' << c.text << '"';
  }
}
