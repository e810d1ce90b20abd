// "Save As..." asks well: the current name in the last folder used, no file for an extension
// that no writer knows, and the options of the chosen format, remembered between runs. Also
// "Export Frames...", and the timing of animated GIFs through the list.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>

#include "Unit1_unsaved.h"
#include "cmdline.h"
#include "commandtest.h"
#include "formats/gif/multigif.h"
#include "pixmview.h"

namespace {
using namespace pixkit;

// Fixture for the option tests. NoiseFile supplies an image whose file size reacts to compression,
// and SaveAsWith runs one whole "Save As..." with chosen options.
class SaveOptions : public CommandTest {
protected:
  // A frame of noise, so that compression settings show in the file size.
  QString NoiseFile(const std::string& Name) {
    TPixIO io;
    // The bitmap belongs to io, so filling it through this reference is enough for SaveToFile to
    // write it.
    TPxBitmap& image = *io.PxBitmap();
    image.Allocate(64, 48, px24RGB);
    // Each byte mixes column and row and is cut to 8 bits: x = 3, y = 1 gives 111 ^ 91 ^ 3 = 55.
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width() * 3; ++x)
        image.Scanline(y)[x] = uint8_t((x * 37) ^ (y * 91) ^ (x * y));
    io.SaveToFile(Scratch / Name);
    return PathOf(Name);
  }
  // Set adjusts the options dialog, which is then accepted. The result is the size of the file on
  // disk, 0 if none was written. AnswerOptions stays in place afterwards, so a later save in the
  // same test uses it again unless it is replaced.
  qint64 SaveAsWith(const std::string& Name, std::function<void(TFormSaveOptions&)> Set) {
    NextFileName = PathOf(Name);
    AnswerOptions = [Set](TFormSaveOptions& Dialog) {
      Set(Dialog);
      return true;
    };
    Form->SaveAs1Click();
    return QFileInfo(NextFileName).size();
  }
  static QByteArray Bytes(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST_F(SaveOptions, TheDialogStartsInTheLastFolderWithTheCurrentName) {
  Open(NoiseFile("photo.png"));
  const QString folder = PathOf("saved");
  ASSERT_TRUE(QDir().mkpath(folder));
  QString shownFolder, shownName;
  // This replaces the dialog runner: it notes the folder and name the dialog would have shown and
  // returns a path as if the user had picked it. It is installed after Open, which needs the
  // runner of the fixture.
  Form->RunPictureDialog = [&](QFileDialog* Dialog) {
    shownFolder = Dialog->directory().absolutePath();
    shownName = Dialog->selectedFiles().value(0);
    return folder + "/copy.png";
  };
  // Two saves are needed: the first shows the starting folder, the second that folder and name
  // follow the previous save.
  Form->SaveAs1Click();
  // The first save starts in the current file's folder; later ones where the last one went.
  EXPECT_EQ(shownFolder, QDir(PathOf("")).absolutePath());
  EXPECT_EQ(QFileInfo(shownName).fileName(), "photo.png");
  Form->SaveAs1Click();
  EXPECT_EQ(shownFolder, folder);
  EXPECT_EQ(QFileInfo(shownName).fileName(), "copy.png") << "the name saved to last";

  // The folder is remembered between runs.
  Form.reset();
  // The old form is destroyed before a new one is made, as between two runs of the program, so the
  // folder can only come from stored settings.
  SetUp();
  EXPECT_EQ(Form->ASaveOptions.LastFolder, folder);
}

TEST_F(SaveOptions, AnExtensionWithoutAWriterIsRefused) {
  Open(NoiseFile("keep.png"));
  // One name has an unknown extension and the other none at all; both must be refused in the same
  // way.
  for (const char* name : {"picture.xyz", "noextension"}) {
    SCOPED_TRACE(name);
    NextFileName = PathOf(name);
    TDialogRecorder dialogs;
    Form->SaveAs1Click();
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Unknown File Type");
    EXPECT_TRUE(dialogs.Shown()[0].Text.contains(".png")) << "it names the extensions to use";
    EXPECT_FALSE(QFileInfo::exists(NextFileName));
    EXPECT_EQ(Form->AFilePath, PathOf("keep.png"));
  }
  // The options dialog never ran, so the refusal comes before any options are asked for.
  EXPECT_EQ(OptionsDialogRuns, 0);
}

TEST_F(SaveOptions, TheFormatsOptionsReachTheWriter) {
  Open(NoiseFile("in.png"));
  // JPEG: quality and progressive.
  const qint64 low = SaveAsWith("low.jpg", [](TFormSaveOptions& d) {
    // An ASSERT inside a lambda leaves only the lambda. It keeps a null control from being used,
    // but the save and the test itself go on.
    ASSERT_TRUE(d.JpegQuality1);
    d.JpegQuality1->setValue(10);
  });
  const qint64 high =
      SaveAsWith("high.jpg", [](TFormSaveOptions& d) { d.JpegQuality1->setValue(98); });
  // The factor of two leaves a clear margin between quality 10 and 98, so small encoder
  // differences don't matter.
  EXPECT_LT(low * 2, high);
  // FF C2 is the marker that starts a progressive frame. Inside compressed data a byte FF is
  // followed by 00 or a restart marker, so the pair can't turn up there by chance. This check has
  // to come before the save that turns progressive on, because options carry over to later saves.
  EXPECT_FALSE(Bytes(PathOf("high.jpg")).contains("\xFF\xC2"));
  SaveAsWith("prog.jpg", [](TFormSaveOptions& d) { d.JpegProgressive1->setChecked(true); });
  EXPECT_TRUE(Bytes(PathOf("prog.jpg")).contains("\xFF\xC2")) << "a progressive frame header";
  // PNG: compression level.
  const qint64 stored = SaveAsWith("stored.png", [](TFormSaveOptions& d) {
    ASSERT_TRUE(d.PngCompression1);
    d.PngCompression1->setValue(0);
  });
  // At level 0 the file holds every sample uncompressed, 64 * 48 * 3 = 9216 bytes, plus filter
  // bytes and chunk headers, so it must be larger than that.
  EXPECT_GT(stored, 64 * 48 * 3);
  // TIFF: compression scheme.
  SaveAsWith("lzw.tif", [](TFormSaveOptions& d) {
    ASSERT_TRUE(d.TiffCompression1);
    // The entry is looked up by its text, so the test doesn't depend on the order of the list.
    d.TiffCompression1->setCurrentIndex(d.TiffCompression1->findText("LZW"));
  });
  TPixIO tiff;
  ASSERT_TRUE(tiff.LoadFromFile(Scratch / "lzw.tif"));
  EXPECT_EQ(tiff.Params().TIFF_Compression, ioTIFF_LZW);
  EXPECT_TRUE(SamePixels(*tiff.PxBitmap(), Form->PixView1->PxBitmap()));
  // ICO: the sizes written.
  SaveAsWith("sizes.ico", [](TFormSaveOptions& d) {
    // A single image is written once for each ticked size, so two ticks give two entries in the
    // file.
    d.IcoSize1[0]->setChecked(true); // 16
    d.IcoSize1[2]->setChecked(true); // 32
  });
  EXPECT_EQ(CountFileFrames(Scratch / "sizes.ico"), 2);
  QB_REQUIRE_PILLOW();
  const std::string progressive =
      qbtest::PillowDecode(Scratch / "prog.jpg").frames.at(0).Info("progressive");
  // Pillow may leave the key out or report 0 for a baseline file; both count as a failure here.
  EXPECT_FALSE(progressive.empty() || progressive == "0") << "Pillow reads it as progressive";
  const std::string tiffinfo =
      qbtest::RunCommand("/usr/bin/tiffinfo " + (Scratch / "lzw.tif").string() + " 2>&1").output;
  EXPECT_NE(tiffinfo.find("LZW"), std::string::npos) << tiffinfo;
}

TEST_F(SaveOptions, TheOptionsAreRememberedBetweenRuns) {
  Open(NoiseFile("in.png"));
  // Three formats are saved in a row to show that saving one doesn't disturb the options kept for
  // another.
  SaveAsWith("a.jpg", [](TFormSaveOptions& d) {
    d.JpegQuality1->setValue(42);
    d.JpegProgressive1->setChecked(true);
  });
  SaveAsWith("a.gif", [](TFormSaveOptions& d) {
    d.GifDelay1->setValue(250);
    d.GifLoop1->setValue(4);
    d.GifTransparent1->setChecked(true);
  });
  SaveAsWith("a.ico", [](TFormSaveOptions& d) { d.IcoSize1[3]->setChecked(true); });
  Form.reset();
  SetUp();
  // The reference points into the new form, so it is valid only while that form lives.
  const TSaveOptions& o = Form->ASaveOptions;
  EXPECT_EQ(o.JpegQuality, 42);
  EXPECT_TRUE(o.JpegProgressive);
  EXPECT_EQ(o.GifDelayMs, 250);
  EXPECT_EQ(o.GifLoopCount, 4);
  EXPECT_TRUE(o.GifTransparent);
  // Index 3 was the only size ticked, so the stored list holds 48 alone.
  EXPECT_EQ(o.IcoSizes, QList<int>{48});
  // The next dialog shows them.
  TFormSaveOptions dialog(Form.get(), TSaveOptionsKind::Jpeg, o);
  // The dialog is built from the stored options but never run: its controls must already show the
  // values.
  EXPECT_EQ(dialog.JpegQuality1->value(), 42);
  EXPECT_TRUE(dialog.JpegProgressive1->isChecked());
  // "Cancel" in the options dialog writes nothing.
  Open(PathOf("in.png"));
  NextFileName = PathOf("cancelled.png");
  // Returning false stands for "Cancel" in the options dialog, although a file name had already
  // been chosen.
  AnswerOptions = [](TFormSaveOptions&) { return false; };
  Form->SaveAs1Click();
  EXPECT_FALSE(QFileInfo::exists(NextFileName));
}

// Frames from a GIF keep their delay, disposal and loop count; other frames take the default
// delay; the bottom-left colour is keyed out only with "Transparent".
TEST_F(SaveOptions, AnimatedGifTimingGoesThroughTheList) {
  {
    TPixMView source;
    // GIF delays count hundredths of a second, so 7, 12 and 25 are 70, 120 and 250 ms.
    const int delays[] = {7, 12, 25};
    const TPxGIFAction disposals[] = {ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev};
    for (int k = 0; k < 3; ++k) {
      TPxBitmap frame;
      frame.AllocateColor(8, 6, TColor(0x102030 * (k + 1)));
      // AppendImage makes the new slot and returns its index, which SetImage then fills. The
      // parameters of frame k can be set only after that.
      source.SetImage(source.AppendImage(), frame);
      source.Params(k).GIF_DelayTime = delays[k];
      source.Params(k).GIF_Action = disposals[k];
    }
    // A thin adapter that lets the writer read the frames and parameters from source. It keeps
    // only a reference, so source must outlive it; the order of declaration in this block ensures
    // that.
    struct TFrames : TPxImageCollection {
      TPixMView& v;
      explicit TFrames(TPixMView& V) : v(V) {}
      int ImageCount() override { return v.ImageCount(); }
      const TPxBitmap& Image(int i) override { return v.Image(i); }
      TIOParams& Params(int i) override { return v.Params(i); }
    } frames(source);
    TPixMIO io(&frames);
    io.LoopCount = 3;
    io.SaveToFileGIF(Scratch / "timed.gif");
    ASSERT_FALSE(io.Aborting);
  }
  Open(PathOf("timed.gif"));
  ASSERT_EQ(Form->RowCount(), 3);
  // The fourth row is a still image without timing of its own, so it has to take the delay set in
  // the dialog.
  Open(WriteImage("still.png", 8, 6, 0x00C0FF));
  ASSERT_EQ(Form->RowCount(), 4);
  const QString target = PathOf("out.gif");
  SaveAsWith("out.gif", [](TFormSaveOptions& d) {
    // The dialog starts with the loop count of the opened GIF, here 3, and "Transparent" is off.
    EXPECT_EQ(d.GifLoop1->value(), 3) << "the list's loop count";
    EXPECT_FALSE(d.GifTransparent1->isChecked());
    d.GifDelay1->setValue(150);
  });
  // The first three delays are those of the source file. The last is the dialog's 150 ms in
  // hundredths of a second: 150 / 10 = 15.
  const int expectedDelay[] = {7, 12, 25, 15};
  // The rows hold the frames as they show (each drawn over what the ones before left), so each
  // is written to replace the one before.
  const TPxGIFAction expectedDisposal[] = {ioGIF_DrawBackground, ioGIF_DrawBackground,
                                           ioGIF_DrawBackground, ioGIF_DrawBackground};
  for (int k = 0; k < 4; ++k) {
    TPixIO check;
    check.Params().GIF_ImageIndex = k;
    check.Params().GIF_RAWLoad = true;
    ASSERT_EQ(check.LoadFromFileGIF(Scratch / "out.gif"), 4) << k;
    EXPECT_EQ(check.Params().GIF_DelayTime, expectedDelay[k]) << k;
    EXPECT_EQ(check.Params().GIF_Action, expectedDisposal[k]) << k;
    // (0, 5) is the bottom-left pixel of an 8 x 6 frame, the one that would be keyed out. The
    // alpha value is read only if the frame has an alpha channel.
    EXPECT_FALSE(check.PxBitmap()->HasAlphaChannel() && check.PxBitmap()->GetAlpha(0, 5) == 0)
        << "no colour keyed out without Transparent, frame " << k;
  }
  QB_REQUIRE_PILLOW();
  qbtest::PillowOptions all;
  all.maxFrames = 8;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(Scratch / "out.gif", all);
  ASSERT_TRUE(pillow.ok) << pillow.error;
  ASSERT_EQ(pillow.frames.size(), 4u);
  EXPECT_EQ(pillow.frames[0].Info("loop"), "3");
  // Pillow gives durations in milliseconds, ten times the values stored in the file.
  const char* durations[] = {"70", "120", "250", "150"};
  const qbtest::PeerImage original = qbtest::PillowDecode(Scratch / "timed.gif", all);
  ASSERT_EQ(original.frames.size(), 3u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(pillow.frames[size_t(k)].Info("duration"), durations[k]) << k;
    const qbtest::PeerFrame& f = pillow.frames[size_t(k)];
    // The last row times the width gives the bottom-left pixel, and + 3 its alpha byte, which must
    // be opaque.
    EXPECT_EQ(f.pixels[(size_t(f.height - 1) * size_t(f.width)) * 4 + 3], 255) << k;
    // Only the first three frames have a counterpart in the source file. They must look the same
    // as there, although their disposal was rewritten.
    if (k < 3) EXPECT_EQ(f.pixels, original.frames[size_t(k)].pixels) << "shows as before " << k;
  }
}

TEST_F(SaveOptions, ExportFramesWritesNumberedFiles) {
  const TColor fills[] = {0x0000FF, 0x00FF00, 0xFF0000};
  for (int k = 0; k < 3; ++k)
    Open(WriteImage("f" + std::to_string(k) + ".png", 5 + k, 4, fills[k]));
  // The last opened frame is on show, so the crop changes row 2 and gives the export a modified
  // frame to store.
  Form->PixView1->Select(QRect(0, 0, 3, 3));
  Form->Crop1Click(); // frame 3 modified
  ASSERT_TRUE(Form->AnyFrameModified());
  struct TCase {
    // Rows[i] is the list index behind file i + 1. For one.png that is row 2 alone, so the
    // numbering starts at 001 whichever row is exported.
    const char* Name;
    bool SelectedOnly;
    std::vector<int> Rows; // exported, in file order
  };
  const TCase cases[] = {
      {"all.bmp", false, {0, 1, 2}}, {"all.png", false, {0, 1, 2}}, {"one.png", true, {2}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NextFileName = PathOf(c.Name);
    AnswerOptions = [&](TFormSaveOptions& d) {
      // Exporting all frames is the preset choice; the single-frame case has to switch it over.
      EXPECT_TRUE(d.AllFrames1 && d.AllFrames1->isChecked());
      if (c.SelectedOnly) d.SelectedFrame1->setChecked(true);
      return true;
    };
    TDialogRecorder dialogs;
    Form->ExportFrames1Click();
    EXPECT_TRUE(dialogs.Shown().empty());
    const QFileInfo base(NextFileName);
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      // "all.bmp" turns into all_001.bmp, all_002.bmp and so on. The fixed "_00" suits
      // single-digit numbers only, enough for three frames.
      const std::string file = base.completeBaseName().toStdString() + "_00" +
                               std::to_string(i + 1) + "." + base.suffix().toStdString();
      TPixIO check;
      ASSERT_TRUE(check.LoadFromFile(Scratch / file, false)) << file;
      EXPECT_TRUE(SamePixels(*check.PxBitmap(), Form->AQuiverbook->GetImage(c.Rows[i]))) << file;
    }
    // The number after the last expected one must be missing, such as all_004.png or one_002.png,
    // so no extra frame was written.
    EXPECT_FALSE(QFileInfo::exists(PathOf(base.completeBaseName().toStdString() + "_00" +
                                          std::to_string(c.Rows.size() + 1) + "." +
                                          base.suffix().toStdString())));
    EXPECT_FALSE(QFileInfo::exists(NextFileName)) << "only the numbered files";
  }
  EXPECT_FALSE(Form->AnyFrameModified()) << "the exported frames are stored";
  EXPECT_EQ(Form->AFilePath, PathOf("f2.png")) << "an export leaves the current file";

  // Files of an earlier export are replaced only when the user says so.
  const QByteArray before = Bytes(PathOf("all_001.png"));
  Form->SetItemIndex(0);
  Form->Crop1Click();
  NextFileName = PathOf("all.png");
  // This drops the lambda of the loop, whose choices and expectations belong to the last case
  // there.
  AnswerOptions = nullptr;
  {
    // The recorder answers No to the question about replacing files. Its scope ends before the
    // next recorder starts, so the two don't mix their dialogs.
    TDialogRecorder dialogs(QMessageBox::No);
    Form->ExportFrames1Click();
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Replace Files?");
    EXPECT_EQ(Bytes(PathOf("all_001.png")), before);
  }
  // A failure names the file and the reason.
  NextFileName = PathOf("missing/folder/x.png");
  TDialogRecorder dialogs;
  Form->ExportFrames1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Export Failed");
  // The message gives the numbered name that was being written, not the name typed in the dialog.
  EXPECT_TRUE(dialogs.Shown()[0].Text.contains(PathOf("missing/folder/x_001.png")));
  EXPECT_FALSE(dialogs.Shown()[0].Footer.isEmpty());
}

// Error messages name the file and say why.
TEST_F(SaveOptions, FailuresNameTheFileAndTheReason) {
  // The length 8 covers exactly the PNG signature, so the file is recognised as PNG; what follows
  // is no valid chunk, so decoding fails.
  const QString broken = WriteBytes("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
  TDialogRecorder dialogs;
  Open(broken);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Image Loading Failed");
  EXPECT_TRUE(dialogs.Shown()[0].Footer.contains(broken))
      << dialogs.Shown()[0].Footer.toStdString();
  // The footer must be more than four characters longer than the path, so it can't consist of the
  // path alone.
  EXPECT_GT(dialogs.Shown()[0].Footer.size(), broken.size() + 4) << "and the reason";

  Open(NoiseFile("fine.png"));
  // The same recorder also covers the save below, so the loading failure is removed first.
  dialogs.Shown().clear();
  NextFileName = PathOf("no/such/folder/x.png");
  Form->SaveAs1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_TRUE(dialogs.Shown()[0].Text.contains(NextFileName));
  EXPECT_FALSE(dialogs.Shown()[0].Footer.isEmpty());
}

// The files named on the command line open as rows, in order; URLs of local files too.
TEST_F(SaveOptions, TheCommandLinesFilesOpenAsRows) {
  const QString a = WriteImage("one.png", 4, 3, 0x0000FF);
  const QString b = WriteImage("two.bmp", 5, 2, 0x00FF00);
  // One plain path, one file URL and one missing file are passed. The missing one adds no row, so
  // two rows remain.
  OpenCommandLineFiles(*Form, {a, QUrl::fromLocalFile(b).toString(), PathOf("absent.png")});
  ASSERT_EQ(Form->RowCount(), 2);
  EXPECT_EQ(Text(0, 1), "one.png");
  EXPECT_EQ(Text(1, 1), "two.bmp");
  EXPECT_EQ(Form->ItemIndex(), 1);
  // The list of recent files holds the URL as a plain local path and leaves out the file that
  // couldn't be opened.
  EXPECT_EQ(Form->AMostRecentFiles, QStringList({a, b}));
}

} // namespace
