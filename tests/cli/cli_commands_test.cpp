// quiverbook-cli: help, version, info by name and in JSON, formats. Each case is one command
// line with its exit status and the fragments its output must (and must not) hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/clitest.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace fs = std::filesystem;
using qbtest::RunCommand;

namespace {

// What goes through the pipe the test reads: both streams, or only one of them.
enum Streams { kBoth, kStdoutOnly, kStderrOnly };

// One command line and what it must produce. Each fragment is searched for separately in the
// captured text, so the order of the list does not matter; order is checked only inside a fragment
// that spans several lines.
struct CliCase {
  std::vector<std::string> args; // "@png", "@ico", "@junk" name the fixtures
  Streams streams;
  int exitCode;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// Every test gets its own folder with three fixtures: a 3 x 2 PNG, an icon with three entries, and
// a text file named like a PNG, which has to fail on its content because its extension is a valid
// one.
class CliCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    pixkit::TPxBitmap image(3, 2, pixkit::px24RGB, 0x336699);
    pixkit::TPixIO png(image);
    png.SaveToFile(dir / "small.png");
    ASSERT_FALSE(png.Aborting());
    ASSERT_TRUE(clitest::WriteThreeEntryIcon(dir / "three.ico", 0x112233));
    FILE* junk = std::fopen((dir / "junk.png").c_str(), "wb");
    std::fputs("not an image at all", junk);
    std::fclose(junk);
  }

  // Swaps the placeholders for real paths, which are known only once the scratch folder exists.
  // Only a whole argument is replaced, so a name inside a longer string stays as it is.
  qbtest::CommandResult Run(const CliCase& c) {
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a == "@png") a = (dir / "small.png").string();
      if (a == "@ico") a = (dir / "three.ico").string();
      if (a == "@junk") a = (dir / "junk.png").string();
      args.push_back(a);
    }
    std::string line = clitest::CliLine(args);
    // RunCommand adds 2>&1 after the whole line: the group keeps our redirections.
    if (c.streams == kStdoutOnly) line = "{ " + line + " 2>/dev/null; }";
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout
    // alone is sent to /dev/null. The other way round both streams would be discarded.
    if (c.streams == kStderrOnly) line = "{ " + line + " 2>&1 >/dev/null; }";
    return RunCommand(line);
  }

  // Uses EXPECT throughout, so one failing case does not hide the following ones; the label names
  // the command line in each message.
  void Check(const std::vector<CliCase>& cases) {
    for (const CliCase& c : cases) {
      std::string label;
      for (const std::string& a : c.args) label += a + " ";
      auto r = Run(c);
      EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.output;
      for (const std::string& p : c.present)
        EXPECT_NE(r.output.find(p), std::string::npos) << label << ": no " << p << " in\n"
                                                       << r.output;
      for (const std::string& a : c.absent)
        EXPECT_EQ(r.output.find(a), std::string::npos) << label << ": " << a << " in\n" << r.output;
    }
  }

  qbtest::ScratchDir dir;
};

TEST_F(CliCommandsTest, HelpAndVersionGoToStandardOutput) {
  // The general help is run once per stream: the text has to be on stdout and must be missing from
  // stderr. Help for one command must not spill over into another, hence "convert" is barred from
  // the help for info.
  Check({
      {{"--help"},
       kStdoutOnly,
       0,
       {"usage: quiverbook-cli", "info [--all] [--json] FILE...", "formats", "convert IN OUT",
        "Exit status"},
       {}},
      {{"-h"}, kStdoutOnly, 0, {"usage: quiverbook-cli"}, {}},
      {{"help"}, kStdoutOnly, 0, {"usage: quiverbook-cli", "frames FILE"}, {}},
      {{"--help"}, kStderrOnly, 0, {}, {"usage"}},
      {{"help", "info"}, kStdoutOnly, 0, {"usage: quiverbook-cli info", "--json"}, {"convert"}},
      {{"help", "convert"}, kStdoutOnly, 0, {"lanczos3"}, {}},
      {{"--version"}, kStdoutOnly, 0, {"quiverbook-cli 0."}, {}},
  });
}

// Bad usage: exit 2, the problem and one line of hint on stderr, nothing on stdout.
TEST_F(CliCommandsTest, UsageErrorsGiveTheProblemAndOneHint) {
  Check({
      {{"help", "bogus"},
       kStderrOnly,
       2,
       {"unknown command: bogus", "quiverbook-cli help help"},
       {}},
      {{"help", "info", "frames"}, kBoth, 2, {"at most one command"}, {}},
      {{"bogus"}, kStderrOnly, 2, {"unknown command: bogus", "quiverbook-cli --help"}, {}},
      {{"info"},
       kStderrOnly,
       2,
       {"at least one file", "usage: quiverbook-cli info", "help info"},
       {}},
      {{"info", "--bogus", "@png"}, kStdoutOnly, 2, {}, {"Width"}},
      {{"formats", "extra"}, kStderrOnly, 2, {"unknown argument: extra", "help formats"}, {}},
      {{"convert", "@png"}, kStderrOnly, 2, {"usage: quiverbook-cli convert"}, {}},
  });
  // The hint is one line: the problem and the usage, nothing more.
  auto r = Run({{"info"}, kStderrOnly, 2, {}, {}});
  // Counting line ends catches extra output that a search for fragments would miss: one for the
  // problem, one for the usage.
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << r.output;
}

TEST_F(CliCommandsTest, InfoNamesTheFormatAndDescribesEveryFile) {
  // The multi-line fragments also fix the order of the keys. A single file gets no File= line, and
  // an icon without --all is described by its 16-pixel first entry together with the count of 3.
  // Frames are numbered from 0, so Frame=3 must not appear for three entries.
  Check({
      {{"info", "@png"},
       kBoth,
       0,
       {"Format=PNG\nFileType=8\nWidth=3\nHeight=2\n", "ImageCount=1\n"},
       {"File=", "Frame="}},
      {{"info", "@ico"}, kBoth, 0, {"Format=ICO\n", "Width=16\n", "ImageCount=3\n"}, {"Frame="}},
      // Every frame with --all, each with its own size.
      {{"info", "--all", "@ico"},
       kBoth,
       0,
       {"Frame=0\nWidth=16\nHeight=16\n", "Frame=1\nWidth=8\nHeight=8\n",
        "Frame=2\nWidth=4\nHeight=4\n"},
       {"Frame=3"}},
      // Several files: one block each, named; a failure does not stop the others.
      {{"info", "@png", "@junk", "@ico"},
       kStdoutOnly,
       1,
       {"File=" + (dir / "small.png").string() + "\nFormat=PNG\n",
        "File=" + (dir / "three.ico").string() + "\nFormat=ICO\n"},
       {}},
      {{"info", "@png", "@junk", "@ico"},
       kStderrOnly,
       1,
       {"cannot load " + (dir / "junk.png").string()},
       {"small.png", "three.ico"}},
  });
}

TEST_F(CliCommandsTest, InfoJsonIsOneObjectPerFile) {
  Check({
      {{"info", "--json", "@png"},
       kStdoutOnly,
       0,
       {"{\"File\":\"" + (dir / "small.png").string() +
            "\",\"Format\":\"PNG\",\"FileType\":8,\"Width\":3,\"Height\":2,",
        "\"PixelFormat\":\"px24RGB\",\"HasAlpha\":0}\n"},
       {"Frames"}},
      {{"info", "--json", "--all", "@ico"},
       kStdoutOnly,
       0,
       {"\"Frames\":[{\"Width\":16,", "},{\"Width\":8,", "},{\"Width\":4,", "}]}\n"},
       {}},
      {{"info", "--json", "@junk", "@png"},
       kStdoutOnly,
       1,
       {"\"Error\":\"cannot load ", "\"Format\":\"PNG\""},
       {}},
  });
  auto r = Run({{"info", "--json", "--all", "@png", "@ico"}, kStdoutOnly, 0, {}, {}});
  // Two files make two lines, even though the icon's frames are nested inside its object: every
  // object stays on one line and can be read line by line.
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << r.output;
  // Names that need escaping stay valid JSON.
  fs::copy_file(dir / "small.png", dir / "a\"b\\c.png");
  r = Run({{"info", "--json", (dir / "a\"b\\c.png").string()}, kStdoutOnly, 0, {}, {}});
  EXPECT_NE(r.output.find("a\\\"b\\\\c.png\""), std::string::npos) << r.output;
}

// The table shows what the codecs can really do, not only what the registry lists.
TEST_F(CliCommandsTest, FormatsListsTheRegistryWithItsCapabilities) {
  auto r = RunCommand(clitest::CliLine({"formats"}));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Returns the table row of a format without its line end, or an empty string when there is none.
  // The line break before the name and the space after it make the match start a line and cover
  // the whole name. The loop body returns at once, so it acts as an if with its own variable.
  auto rowOf = [&](const std::string& name) {
    for (size_t at = r.output.find("\n" + name + " "); at != std::string::npos;)
      return r.output.substr(at + 1, r.output.find('\n', at + 1) - at - 1);
    return std::string();
  };
  EXPECT_EQ(r.output.rfind("Name", 0), 0u) << r.output;
  // The words include the table's padding, so a change of column widths breaks them. A leading
  // space marks the first extension of a list, as in " tiff,tif,", while the commas around dcm
  // mean it stands in the middle of one.
  const struct {
    const char* name;
    std::vector<std::string> words;
  } rows[] = {
      {"PNG", {" png", "yes   yes    yes ", "Portable Network Graphics"}},
      {"WebP", {" webp", "yes   yes    yes "}},
      {"TIFF", {" tiff,tif,", "yes   yes    yes "}},
      {"GIF", {" gif", "yes   yes    yes "}},
      {"CUR", {" cur", "yes   no     yes "}},
      {"DICOM", {",dcm,", "no    no     no "}},
  };
  for (const auto& row : rows) {
    std::string line = rowOf(row.name);
    // An assertion, since the searches below would only repeat the same failure for a missing row.
    ASSERT_FALSE(line.empty()) << row.name << " missing in\n" << r.output;
    for (const std::string& w : row.words)
      EXPECT_NE(line.find(w), std::string::npos) << row.name << ": no '" << w << "' in " << line;
  }

  // This output is a single line of types, each ended by a semicolon, the form used for the
  // MimeType key of a desktop entry. Including the semicolon in the search makes sure the type is
  // not just the start of a longer one.
  r = RunCommand(clitest::CliLine({"formats", "--mime"}));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* type :
       {"image/png;", "image/jpeg;", "image/tiff;", "image/gif;", "image/vnd.microsoft.icon;",
        "image/x-portable-pixmap;", "image/webp;", "image/apng;"})
    EXPECT_NE(r.output.find(type), std::string::npos) << type << " in " << r.output;
  EXPECT_EQ(r.output.find("dicom"), std::string::npos) << "no reader, no association";
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

} // namespace
