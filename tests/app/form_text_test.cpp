// FormatThousands, FitTextToWidth, ShortenPathToWidth and the folder helpers.
#include <QDir>
#include <QFile>
#include <QFontMetrics>

#include "folders.h"
#include "guitest.h"

namespace {

TEST(FormatThousands, GroupsOfThreeFromTheRight) {
  // 999 and 1000 lie on either side of the first separator. INT64_MIN is the case where plain
  // negation fails: its magnitude does not fit into int64_t.
  const std::pair<int64_t, const char*> cases[] = {{0, "0"},
                                                   {7, "7"},
                                                   {999, "999"},
                                                   {1000, "1,000"},
                                                   {123456, "123,456"},
                                                   {1234567, "1,234,567"},
                                                   {-1234, "-1,234"},
                                                   {INT64_MAX, "9,223,372,036,854,775,807"},
                                                   {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatThousands(value), text) << value;
}

TEST(FormatThousands, UsesTheLocaleSeparator) {
  // A default-constructed QLocale is a copy of the current default, so it must be taken before
  // setDefault. The default holds for the whole process and would otherwise carry over into later
  // tests.
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatThousands(1234567), "1.234.567");
  QLocale::setDefault(old);
}

// Config stands before Form because members are built in order of declaration and destroyed in
// reverse: the scratch folder is there before the form loads its settings and until it has stored
// them.
class TextFitting : public ::testing::Test {
protected:
  // Measures with the form's own font, since a width in another font would say nothing about the
  // fitted text.
  int Width(const QString& s) const { return QFontMetrics(Form.font()).horizontalAdvance(s); }
  TScratchConfig Config;
  TForm1 Form;
};

TEST_F(TextFitting, FitTextToWidth) {
  EXPECT_EQ(Form.FitTextToWidth("", 10), "");
  EXPECT_EQ(Form.FitTextToWidth("short.png", 250), "short.png");
  // 24 characters six times plus the extension make 148, far too wide for 120 pixels.
  const QString longName = QString("a_really_long_file_name_").repeated(6) + ".png";
  const QString fitted = Form.FitTextToWidth(longName, 120);
  EXPECT_TRUE(fitted.endsWith(QChar(0x2026))) << fitted.toStdString();
  // The ellipsis counts towards the limit, so it has to be included when the text is cut.
  EXPECT_LE(Width(fitted), 120);
}

TEST_F(TextFitting, ShortenPathDropsLeadingFoldersThenTheRoot) {
  const QString path = "/alpha/bravo/charlie/delta";
  const QStringList steps = {"/alpha/bravo/charlie/delta",
                             "/.../bravo/charlie/delta",
                             "/.../charlie/delta",
                             "/.../delta",
                             ".../delta",
                             "delta"};
  // The limit is inclusive: a text exactly as wide as the space is accepted. A strict comparison
  // would return the next shorter step each time.
  for (const QString& expected : steps) {
    // The widest width at which this step is the answer is its own width.
    EXPECT_EQ(Form.ShortenPathToWidth(path, Width(expected)), expected);
  }
  EXPECT_EQ(Form.ShortenPathToWidth(path, 1), "delta") << "the last component always stays";
  EXPECT_EQ(Form.ShortenPathToWidth("", 10), "");
  // The root has no folder to drop, so it comes back unchanged even where it does not fit.
  EXPECT_EQ(Form.ShortenPathToWidth("/", 1), "/");
}

TEST_F(TextFitting, ClearStatusPanels) {
  // Fills all nine panels first, so that a panel which was empty anyway cannot pass for a cleared
  // one.
  for (int i = 0; i < 9; ++i) Form.StatusPanel(i)->setText("x");
  Form.ClearStatusPanels();
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(Form.StatusPanel(i)->text().isEmpty());
}

TEST(Folders, LocalAppDataFollowsXdg) {
  TScratchConfig config;
  // cleanPath removes a trailing slash, so the expected text ends in exactly one.
  EXPECT_EQ(TForm1::GetLocalAppDataFolder(), QDir::cleanPath(config.Root()) + "/");
  qputenv("XDG_CONFIG_HOME", "relative/path"); // not absolute: ignored
  const QString fallback = TForm1::GetLocalAppDataFolder();
  // Only the end is compared because the home folder differs between machines.
  EXPECT_TRUE(fallback.endsWith("/.config/"));
}

TEST(Folders, DesktopEndsWithASeparator) {
  const QString desktop = TForm1::GetDesktopFolder();
  EXPECT_TRUE(desktop.endsWith('/'));
  EXPECT_TRUE(QDir(desktop).exists());
}

TEST(Folders, BrowseForFolderNeedsAnExistingStart) {
  TScratchConfig config;
  TForm1 form;
  EXPECT_TRUE(form.BrowseForFolder("/no/such/folder/anywhere").isEmpty());
  EXPECT_TRUE(form.BrowseForFolder("").isEmpty());
}

TEST(Folders, ListFolderFilesSkipsFoldersAndHiddenFiles) {
  QTemporaryDir dir;
  for (const char* name : {"a.png", "b.txt", ".hidden.png", "noext"}) {
    QFile f(dir.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A folder whose name matches "*.png", to show that the pattern alone does not let an entry in.
  QDir(dir.path()).mkdir("sub.png");
  QStringList list{"kept"};
  // "*.*" also takes "noext", which has no dot, so three files count: the hidden one and the
  // folder are left out. The return value counts the added files and not the entry already in the
  // list.
  EXPECT_EQ(TForm1::ListFolderFiles(dir.path(), "*.*", list), 3);
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list.front(), "kept") << "appends";
  list.removeFirst();
  // Sorted first, so the test does not depend on the order in which the folder is read.
  list.sort();
  EXPECT_EQ(list,
            QStringList({dir.path() + "/a.png", dir.path() + "/b.txt", dir.path() + "/noext"}));

  QStringList pngs;
  EXPECT_EQ(TForm1::ListFolderFiles(dir.path(), "*.png", pngs), 1);
  QStringList none;
  // A missing folder counts as an empty one.
  EXPECT_EQ(TForm1::ListFolderFiles(dir.path() + "/missing", "*.*", none), 0);
}

} // namespace
