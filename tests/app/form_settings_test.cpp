// The settings file (window placement and recent files) and the recent-files drop-down.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QToolButton>

#include "guitest.h"
#include "inifile.h"

namespace {

// Flattens the menu into one list with "-" for each separator, so a single comparison covers
// order, texts and separators. Captions come back as stored, with a literal ampersand still
// doubled.
QStringList MenuCaptions(QMenu* menu) {
  QStringList captions;
  for (QAction* a : menu->actions()) captions << (a->isSeparator() ? "-" : a->text());
  return captions;
}

TEST(Settings, NoFileGivesDesignSizeCentredAndWritesFormKeysOnly) {
  // Declared ahead of the form so that it outlives it: the form is destroyed at the end of the
  // inner block, and the settings file is read after that.
  TScratchConfig config;
  {
    TForm1 form;
    EXPECT_EQ(form.AIniFilename, config.IniPath());
    EXPECT_TRUE(QDir(config.Root() + "/Quillfen/Quiverbook").exists());
    EXPECT_EQ(form.size(), QSize(1086, 616));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::center() rounds to whole pixels, so two centred rectangles of odd and even width can
    // differ by one.
    EXPECT_LE(std::abs(form.geometry().center().x() - screen.center().x()), 1);
    EXPECT_TRUE(form.AMostRecentFiles.isEmpty());
    form.RebuildRecentMenu();
    EXPECT_TRUE(form.PopupMenuMRF1->actions().isEmpty());
  }
  const TIniFile ini(config.IniPath());
  // Compares the whole key list, so an additional key or a changed order fails as well as a
  // missing one.
  EXPECT_EQ(ini.ReadSection("Form1"), QStringList({"Width", "Height", "Left", "Top", "State"}));
  EXPECT_EQ(ini.ReadInteger("Form1", "Width", 0), 1086);
  // The default of -1 differs from the expected 0, so a missing key cannot pass for a stored
  // normal state.
  EXPECT_EQ(ini.ReadInteger("Form1", "State", -1), 0);
  EXPECT_FALSE(ini.SectionExists("MRF"));
  // Written through a temporary file and a rename: nothing else is left in the folder.
  EXPECT_EQ(QDir(config.Root() + "/Quillfen/Quiverbook").entryList(QDir::Files),
            QStringList({"Quiverbook.ini"}));
}

TEST(Settings, PlacementRoundTrips) {
  TScratchConfig config;
  {
    TForm1 form;
    // Set after construction, so the rectangle reaches the second form only if the first one
    // stores its geometry as it was at the end of its life.
    form.setGeometry(100, 120, 900, 500);
  }
  TForm1 again;
  EXPECT_EQ(again.geometry(), QRect(100, 120, 900, 500));
  EXPECT_EQ(again.windowState(), Qt::WindowNoState);
}

TEST(Settings, RecentFilesStopAtTheFirstGap) {
  TScratchConfig config;
  // Key 3 is missing: reading takes 1 and 2 and stops there, so key 4 is not picked up although it
  // exists.
  config.WriteIni("[MRF]\n1=/p/a.png\n2=/p/b.png\n4=/p/d.png\n");
  TForm1 form;
  EXPECT_EQ(form.AMostRecentFiles, QStringList({"/p/a.png", "/p/b.png"}));
}

// The limit of 15 applies to reading alone. Of the 20 stored entries 15 are loaded, then 16 to 25
// add ten more, and all 25 must be written.
TEST(Settings, AtMostFifteenRecentFilesAreReadButAllAreWritten) {
  TScratchConfig config;
  QByteArray text = "[MRF]\n";
  for (int i = 1; i <= 20; ++i)
    text += QByteArray::number(i) + "=/p/" + QByteArray::number(i) + ".png\n";
  config.WriteIni(text);
  {
    TForm1 form;
    ASSERT_EQ(form.AMostRecentFiles.size(), 15);
    EXPECT_EQ(form.AMostRecentFiles.back(), "/p/15.png");
    // The /q/ prefix tells the added paths from /p/16.png to /p/20.png, which are in the file but
    // were not loaded.
    for (int i = 16; i <= 25; ++i) form.AddRecentFile(QString("/q/%1.png").arg(i));
  }
  const TIniFile ini(config.IniPath());
  EXPECT_EQ(ini.ReadSection("MRF").size(), 25);
  // The last path added has the highest key, so new entries go to the end and numbering starts at
  // 1.
  EXPECT_EQ(ini.ReadString("MRF", "25", ""), "/q/25.png");
}

TEST(Settings, DuplicatesAndFixedCaptionsAreKeptOut) {
  TScratchConfig config;
  config.WriteIni("[MRF]\n1=/p/a.png\n2=/p/a.png\n3=/p/b.png\n");
  {
    TForm1 form;
    // The repeated path is dropped while loading: three stored keys give two entries.
    EXPECT_EQ(form.AMostRecentFiles, QStringList({"/p/a.png", "/p/b.png"}));
    form.AddRecentFile("/p/a.png");
    EXPECT_EQ(form.AMostRecentFiles.size(), 2);
    form.AddRecentFile("/p/A.png"); // another file on a case-sensitive file system
    EXPECT_EQ(form.AMostRecentFiles.size(), 3);
    // Puts the menu's fixed captions straight into the list, past AddRecentFile. The list then has
    // five entries, and saving must leave these two out, which gives keys 1 to 3.
    form.AMostRecentFiles << "-"
                          << "Clear Recent";
  }
  const TIniFile ini(config.IniPath());
  EXPECT_EQ(ini.ReadSection("MRF"), QStringList({"1", "2", "3"}));
  EXPECT_EQ(ini.ReadString("MRF", "3", ""), "/p/A.png");
}

TEST(Settings, ClearRecentThenCloseRemovesTheSection) {
  TScratchConfig config;
  config.WriteIni("[MRF]\n1=/p/a.png\n");
  {
    TForm1 form;
    form.RebuildRecentMenu();
    const QList<QAction*> actions = form.PopupMenuMRF1->actions();
    ASSERT_EQ(MenuCaptions(form.PopupMenuMRF1), QStringList({"/p/a.png", "-", "Clear Recent"}));
    // The last action is "Clear Recent", as the caption check before it has made sure; triggering
    // it must empty the list itself, not just the menu.
    actions.back()->trigger();
    EXPECT_TRUE(form.AMostRecentFiles.isEmpty());
  }
  // The section was in the file at the start, so saving an empty list has to erase it; writing no
  // keys would leave the old entry to be loaded again.
  EXPECT_FALSE(TIniFile(config.IniPath()).SectionExists("MRF"));
}

TEST(Settings, RecentMenuCaptionsAreExactPaths) {
  TScratchConfig config;
  TForm1 form;
  form.AddRecentFile("/p/Tom & Jerry.png");
  form.AddRecentFile("/p/b.png");
  form.RebuildRecentMenu();
  const QList<QAction*> actions = form.PopupMenuMRF1->actions();
  // Two paths, the separator and "Clear Recent".
  ASSERT_EQ(actions.size(), 4);
  // Qt takes a single "&" in an action's text as the mark of a shortcut letter, so a literal one
  // has to be doubled.
  EXPECT_EQ(actions[0]->text(), "/p/Tom && Jerry.png") << "no accelerator";
  // The data holds the path's zero-based position in the list, which does not depend on the
  // escaped caption.
  EXPECT_EQ(actions[0]->data().toInt(), 0);
  EXPECT_EQ(actions[1]->data().toInt(), 1);
  // With an empty list the separator and "Clear Recent" must go too, not just the paths.
  form.AMostRecentFiles.clear();
  form.RebuildRecentMenu();
  EXPECT_TRUE(form.PopupMenuMRF1->actions().isEmpty()) << "rebuilt each time";
}

TEST(Settings, MaximisedStoresRestoredBoundsAndState2) {
  TScratchConfig config;
  {
    TForm1 form;
    // These are the bounds to return to from the maximised state; the file must hold 800 x 560 and
    // not the size of the maximised window.
    form.setGeometry(50, 60, 800, 560);
    form.showMaximized();
    // Lets the window state change arrive before the form is destroyed and its placement stored.
    QCoreApplication::processEvents();
  }
  const TIniFile ini(config.IniPath());
  EXPECT_EQ(ini.ReadInteger("Form1", "State", -1), 2);
  EXPECT_EQ(ini.ReadInteger("Form1", "Width", 0), 800);
  EXPECT_EQ(ini.ReadInteger("Form1", "Height", 0), 560);
  TForm1 again;
  // windowState() is a set of flags and may hold others, such as the active one, so the bit is
  // tested rather than the whole value.
  EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
}

TEST(Settings, MinimisedStartsMinimised) {
  TScratchConfig config;
  {
    TForm1 form;
    form.show();
    form.showMinimized();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(TIniFile(config.IniPath()).ReadInteger("Form1", "State", -1), 1);
  TForm1 again;
  EXPECT_TRUE(again.windowState() & Qt::WindowMinimized);
}

// Name becomes the suffix of the generated test's name, so it must be unique and made of letters
// and digits.
struct TBadFileCase {
  const char* Name;
  QByteArray Text;
};

class BadSettings : public ::testing::TestWithParam<TBadFileCase> {};

// Each text must load as if there were no file: design size, a centre on the screen and the normal
// state.
TEST_P(BadSettings, GiveTheDefaults) {
  TScratchConfig config;
  config.WriteIni(GetParam().Text);
  TForm1 form;
  EXPECT_EQ(form.size(), QSize(1086, 616));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(form.geometry().center()));
  EXPECT_EQ(form.windowState(), Qt::WindowNoState);
}

// "1e3" is a number but not an integer, and state 7 lies outside the 0 to 2 that the other tests
// use. The binary text is given its length of 16 because it contains zero bytes, at which a plain
// C string would end.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSettings,
    ::testing::Values(TBadFileCase{"NotIntegers",
                                   "[Form1]\nWidth=wide\nHeight=1e3\nLeft=\nTop=x\nState=max\n"},
                      TBadFileCase{"Binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                      TBadFileCase{"NoSections", "Width=10\nHeight=10\n"},
                      TBadFileCase{"NegativeSize", "[Form1]\nWidth=-5\nHeight=0\n"},
                      TBadFileCase{"UnknownState", "[Form1]\nState=7\n"},
                      TBadFileCase{"BrokenHeader", "[Form1\nWidth=10\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Settings, PlacementOffEveryScreenIsBroughtBack) {
  TScratchConfig config;
  // Size and position are judged apart: 800 x 500 is usable and must be kept while the position is
  // replaced.
  config.WriteIni("[Form1]\nWidth=800\nHeight=500\nLeft=-30000\nTop=40000\nState=0\n");
  TForm1 form;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form.size(), QSize(800, 500));
  EXPECT_TRUE(screen.contains(form.geometry().center()));
}

TEST(Settings, HugeSizeIsShrunkToTheScreen) {
  TScratchConfig config;
  config.WriteIni("[Form1]\nWidth=90000\nHeight=90000\nLeft=0\nTop=0\n");
  TForm1 form;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(form.width(), screen.width());
  EXPECT_LE(form.height(), screen.height());
}

TEST(Settings, OtherSectionsSurviveASave) {
  TScratchConfig config;
  // The form knows nothing of [Extra], so a save has to change its own sections inside the
  // existing text instead of writing a new file.
  config.WriteIni("[Extra]\nKey=Value\n[Form1]\nWidth=900\n");
  { TForm1 form; }
  const TIniFile ini(config.IniPath());
  EXPECT_EQ(ini.ReadString("Extra", "Key", ""), "Value");
  EXPECT_EQ(ini.ReadInteger("Form1", "Width", 0), 900);
}

TEST(IniFile, ReadsWritesAndErases) {
  QTemporaryDir dir;
  // The folder "sub" does not exist yet, so UpdateFile must create it to succeed.
  const QString path = dir.path() + "/sub/a.ini";
  {
    TIniFile ini(path);
    ini.WriteInteger("S", "n", -12);
    ini.WriteString("S", "p", "/a b/c=d.png");
    ini.WriteString("T", "1", "x");
    // Erased before anything reaches the disk, so the section must never appear in the file.
    ini.EraseSection("T");
    ASSERT_TRUE(ini.UpdateFile());
  }
  const TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("S", "n", 0), -12);
  EXPECT_EQ(ini.ReadString("S", "p", ""), "/a b/c=d.png") << "only the first '=' splits";
  // The stored value is a path and not an integer, so the caller's default comes back.
  EXPECT_EQ(ini.ReadInteger("S", "p", 7), 7);
  EXPECT_FALSE(ini.SectionExists("T"));
  EXPECT_EQ(ini.ReadString("s", "N", ""), "-12") << "names ignore letter case";
}

} // namespace
