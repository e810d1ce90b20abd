// Long work (opening, saving and resampling a large image) runs off the GUI thread: the window's
// event loop keeps running with the busy cursor, and Escape stops a read or a write.
#include <QTest>
#include <QTimer>

#include "commandtest.h"
#include "uResample.h"

namespace {
using namespace pixkit;

class LongWork : public CommandTest {
protected:
  // A Side x Side 24-bit PNG of noise (so it takes a while to read), written without
  // compression effort.
  QString WriteNoisePng(const std::string& Name, int Side) const {
    TPixIO io;
    TPxBitmap& image = *io.PxBitmap();
    image.Allocate(Side, Side, px24RGB);
    uint32_t state = 12345;
    for (int y = 0; y < Side; ++y) {
      uint8_t* row = image.Scanline(y);
      for (int i = 0; i < Side * 3; ++i) {
        state = state * 1664525u + 1013904223u;
        row[i] = uint8_t(state >> 24);
      }
    }
    io.Params().PNG_Compression = 1;
    io.SaveToFile(Scratch / Name);
    EXPECT_FALSE(io.Aborting());
    return PathOf(Name);
  }
};

// Counts the event-loop turns (and whether the busy cursor was up) while Command runs.
struct TLoopWatch {
  TLoopWatch() {
    fTimer.setInterval(1);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      ++Ticks;
      if (QCursor* c = QApplication::overrideCursor(); c && c->shape() == Qt::WaitCursor)
        BusySeen = true;
    });
    fTimer.start();
  }
  int Ticks = 0;
  bool BusySeen = false;

private:
  QTimer fTimer;
};

TEST_F(LongWork, TheWindowKeepsRunningWithTheBusyCursor) {
  const QString big = WriteNoisePng("big.png", 2048);
  struct TCase {
    const char* Name;
    std::function<void()> Command;
  };
  const TCase cases[] = {
      {"open", [&] { Open(big); }},
      {"save",
       [this] {
         NextFileName = PathOf("saved.png");
         Form->SaveAs1Click();
       }},
      {"resample",
       [this] {
         Form->RunResampleDialog = [](TFormResample& d) {
           d.MaintainAspectRatio1->setChecked(false);
           d.Width1->lineEdit()->setText("3000");
           d.Height1->lineEdit()->setText("2500");
           return true;
         };
         Form->Resample1Click();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoopWatch watch;
    c.Command();
    EXPECT_GT(watch.Ticks, 0) << "the event loop stood still";
    EXPECT_TRUE(watch.BusySeen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Form->GaugeLabel1->text(), "");
  }
  ASSERT_EQ(Form->RowCount(), 1);
  EXPECT_EQ(Form->AQuiverbook->GetImage(0).Width(), 3000);
  EXPECT_EQ(Form->PixView1->PxBitmap().Height(), 2500);
  TPixIO back;
  ASSERT_TRUE(back.LoadFromFile(Scratch / "saved.png"));
  EXPECT_EQ(back.PxBitmap()->Width(), 2048);
}

// Escape during the read: nothing joins the list and no error is shown; the next open works.
TEST_F(LongWork, EscapeStopsAnOpen) {
  const QString big = WriteNoisePng("big.png", 2048);
  TDialogRecorder dialogs;
  QCoreApplication::postEvent(Form.get(),
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  Open(big);
  EXPECT_EQ(Form->RowCount(), 0);
  EXPECT_TRUE(InStep());
  EXPECT_TRUE(dialogs.Shown().empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  Open(big);
  EXPECT_EQ(Form->RowCount(), 1);
}

// Escape during a write keeps the file that was there.
TEST_F(LongWork, EscapeStopsASaveAndKeepsTheOldFile) {
  Open(WriteNoisePng("big.png", 2048));
  const QString target = WriteImage("old.png", 5, 4, 0x00FF00);
  TDialogRecorder dialogs;
  NextFileName = target;
  QCoreApplication::postEvent(Form.get(),
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  Form->Save1Click();
  EXPECT_TRUE(dialogs.Shown().empty());
  TPixIO back;
  ASSERT_TRUE(back.LoadFromFile(std::filesystem::path(target.toStdString())));
  EXPECT_EQ(back.PxBitmap()->Width(), 5);
}
} // namespace

namespace {
// A frame above the viewer's whole-picture limit is on screen as a preview while it is still
// being copied into the viewer.
TEST_F(LongWork, AHugeFrameShowsAPreviewAtOnce) {
  const int64_t oldLimit = TPixView::FullDisplayLimit();
  TPixView::SetFullDisplayLimit(64 * 64);
  Form->show();
  AddTestFrame(*Form, 2400, 1800, "RGB 24-bit", "/tmp/pictures/huge.png", 0x0000FF);
  AddTestFrame(*Form, 20, 20, "RGB 24-bit", "/tmp/pictures/small.png", 0x00FF00);
  Form->SetItemIndex(1);
  bool shownWhileCopying = false;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const QImage& picture = Form->PixView1->DisplayPicture();
    if (QApplication::overrideCursor() && !picture.isNull() &&
        picture.pixel(picture.width() / 2, 0) == qRgb(255, 0, 0))
      shownWhileCopying = true;
  });
  probe.start();
  Form->SetItemIndex(0);
  probe.stop();
  EXPECT_TRUE(shownWhileCopying) << "no preview of the new frame while it was copied";
  const int builds = Form->PixView1->DisplayBuilds();
  Form->PixView1->RenderToImage();
  EXPECT_EQ(Form->PixView1->DisplayBuilds(), builds) << "the preview serves the copy too";
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 2400);
  EXPECT_EQ(Form->PixView1->PxBitmap().GetPixels(2399, 1799), (TRGB{0, 0, 255}));
  TPixView::SetFullDisplayLimit(oldLimit);
}
} // namespace
