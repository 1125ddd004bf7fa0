/*
 * Builds small folder trees in temporary directories and asks svc::checkDirectoryTree about the
 * path Hilfe/language in each. A snapshot of the tree before the call is compared with one after
 * it, so a check that creates or removes something fails as well as one that answers wrongly. Each
 * case gets its own directory, so no case sees another's folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "app/directory_check.h"

namespace {

QStringList treeOf(const QString& root) {
  QStringList entries;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) entries << it.next().mid(root.size());
  // QDirIterator promises no order, so the entries are sorted to make two listings comparable.
  entries.sort();
  return entries;
}

}  // namespace

TEST(DirectoryCheck, PassesOnlyWhenTheFolderExistsAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    QStringList folders;  // created below the temporary root
    const char* fileInstead;  // a plain file where the folder should be
    bool rootMissing;
    bool expected;
  };
  const Case cases[] = {
      {"tree complete", {"Hilfe/language/deutsch"}, nullptr, false, true},
      {"help folder without its language folder", {"Hilfe"}, nullptr, false, false},
      {"help folder missing", {"language"}, nullptr, false, false},
      {"install root missing", {}, nullptr, true, false},
      {"file in place of the folder", {"Hilfe"}, "Hilfe/language", false, false},
  };
  for (const Case& c : cases) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The missing root is a path below the temporary directory that is not created, so the
    // snapshot still has a real folder to list.
    const QString root = c.rootMissing ? tmp.filePath(QStringLiteral("nicht-da")) : tmp.path();
    for (const QString& f : c.folders) ASSERT_TRUE(QDir(root).mkpath(f));
    if (c.fileInstead) {
      QFile f(root + QLatin1Char('/') + QLatin1String(c.fileInstead));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList before = treeOf(tmp.path());
    EXPECT_EQ(svc::checkDirectoryTree(root + QStringLiteral("/Hilfe/language")), c.expected) << c.name;
    EXPECT_EQ(treeOf(tmp.path()), before) << c.name;
  }
}
