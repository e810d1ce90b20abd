// quiverbook-cli capture on a private Xvfb screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "support/qbtest.h"
#include "xvfb.h"

using namespace pixkit;
using qbtest::RunCommand;
using qbtest::ShellQuote;

namespace {

class CaptureCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    xvfb = std::make_unique<TXvfb>(200, 150, 24);
    // A skip here still runs TearDown, with display left null.
    if (!xvfb->Running()) GTEST_SKIP() << "no private X server: " << xvfb->Problem();
    display = XOpenDisplay(xvfb->Name().c_str());
    ASSERT_NE(display, nullptr);
    Window root = DefaultRootWindow(display);
    // A 60 x 40 window at (30, 20): red with a blue 10 x 10 square at its top-left corner.
    window = XCreateSimpleWindow(display, root, 30, 20, 60, 40, 0, 0, 0xFF0000);
    Window square = XCreateSimpleWindow(display, window, 0, 0, 10, 10, 0, 0, 0x0000FF);
    // The square is mapped before its parent, so both become visible together when the window is
    // mapped.
    XMapWindow(display, square);
    XMapWindow(display, window);
    // The window has to be viewable before it can take the focus, so this follows the mapping. The
    // focus also marks it as the foreground window for the capture.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // The command connects as a separate client. Waiting until the server has handled all requests
    // ensures that it finds the finished scene.
    XSync(display, False);
  }
  void TearDown() override {
    // Closes the connection while the server still runs; xvfb is destroyed later, with the
    // fixture.
    if (display) XCloseDisplay(display);
  }

  // Runs the command through a shell line. A given env replaces the DISPLAY assignment completely,
  // and arguments are inserted as they are, so callers must quote paths themselves.
  qbtest::CommandResult Capture(const std::string& arguments, const std::string& env = "") {
    std::string line = (env.empty() ? "DISPLAY=" + xvfb->Name() : env) + " " +
                       ShellQuote(QB_CLI_PATH) + " capture " + arguments;
    return RunCommand(line);
  }

  std::unique_ptr<TXvfb> xvfb;
  Display* display = nullptr;
  Window window = 0;
  qbtest::ScratchDir dir;
};

TEST_F(CaptureCliTest, ClientAreaIsSaved) {
  std::string out = (dir / "client.bmp").string();
  qbtest::CommandResult r = Capture(ShellQuote(out) + " --source client --delay 0");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  TPixIO io;
  ASSERT_TRUE(io.LoadFromFile(out));
  TPxBitmap& image = *io.PxBitmap();
  ASSERT_EQ(image.Width(), 60);
  ASSERT_EQ(image.Height(), 40);
  // The members of TRGB start with blue, so {255, 0, 0} is blue here, the reverse of the argument
  // order of CreateRGB.
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), (TRGB{255, 0, 0})); // blue square
  EXPECT_EQ(image.Pixels_px24RGB(9, 9), (TRGB{255, 0, 0}));
  // Column 9 is the last of the square and column 10 the first beyond it, so an offset of even one
  // pixel in the captured area would fail.
  EXPECT_EQ(image.Pixels_px24RGB(10, 9), (TRGB{0, 0, 255})); // red window
  EXPECT_EQ(image.Pixels_px24RGB(59, 39), (TRGB{0, 0, 255}));
}

TEST_F(CaptureCliTest, WholeScreenByDefault) {
  std::string out = (dir / "screen.png").string();
  qbtest::CommandResult r = Capture(ShellQuote(out) + " --cursor");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  TPixIO io;
  ASSERT_TRUE(io.LoadFromFile(out));
  EXPECT_EQ(io.PxBitmap()->Width(), 200);
  EXPECT_EQ(io.PxBitmap()->Height(), 150);
}

TEST_F(CaptureCliTest, BadUsageIsRefused) {
  std::string a = ShellQuote((dir / "a.png").string());
  // Missing output, two outputs, an unknown source, options without a value and a negative delay.
  // All are usage errors with exit code 2, while a capture that fails at run time gives 1.
  const std::string cases[] = {
      "", a + " " + a, a + " --source desk", a + " --source", a + " --delay -1", a + " --delay"};
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    qbtest::CommandResult r = Capture(arguments);
    EXPECT_EQ(r.exitCode, 2) << r.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
}

TEST_F(CaptureCliTest, DelayThatIsNoNumberCountsAsDefault) {
  std::string out = (dir / "late.bmp").string();
  // Text that is no number is accepted for the delay, unlike -1, which is refused as bad usage.
  qbtest::CommandResult r = Capture(ShellQuote(out) + " --delay abc --source window");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(CaptureCliTest, NoDisplayFailsWithAReason) {
  std::string out = (dir / "none.png").string();
  // Removes DISPLAY from the command's environment, so a display inherited from the test run
  // cannot be used by accident.
  qbtest::CommandResult r = Capture(ShellQuote(out), "env -u DISPLAY");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("DISPLAY"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CaptureCliTest, NoForegroundWindowFails) {
  // With the focus on PointerRoot no particular window holds it, so there is no foreground window
  // to capture although the test window is still on the screen.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  std::string out = (dir / "nowindow.png").string();
  qbtest::CommandResult r = Capture(ShellQuote(out) + " --source window");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("foreground window"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
