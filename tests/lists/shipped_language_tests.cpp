// The German language file that ships with the program must load cleanly and
// carry the texts the program cannot do without.
#include "lists/language_table.h"

#include <gtest/gtest.h>

using namespace lists;

TEST(ShippedLanguage, GermanFileLoadsWithTheEssentialTexts) {
  LanguageTable table(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language"));
  const LoadResult r = table.load(0);
  ASSERT_TRUE(r.ok()) << r.reason.toStdString() << " line " << r.badLine;
  EXPECT_GE(r.recordsCounted, kMinLanguageRecords);
  for (auto [group, number] : {std::pair{1, 1}, {1, 28}, {1, 29}, {1, 33}, {1, 40}, {2, 7}, {5, 10}, {5, 16}, {6, 15}, {6, 45}, {13, 6}, {13, 12}, {15, 4}}) {
    SCOPED_TRACE(testing::Message() << group << "," << number);
    EXPECT_FALSE(table.text(group, number).isEmpty());
  }
  // Buttons of the message window and a text with a character outside ASCII.
  EXPECT_EQ(table.caption(14, 2), QStringLiteral("ja"));
  EXPECT_EQ(table.caption(6, 103), QStringLiteral("Parameter in Maschine schreiben"));
  EXPECT_EQ(table.text(1, 32), QString::fromUtf8("Die Schnittstelle ist nicht geöffnet!"));
}
