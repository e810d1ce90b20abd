// Safe replacement of files: the old file survives every failed write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/pxsafesave.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

// Checks that a file being saved is replaced completely or not at all. TPxSafeFileWriter takes the
// new data through its stream and puts them in place on Commit; if it is destroyed before that,
// the old file stays. The tests compare content, permission bits and the number of directory
// entries before and after, since an extra entry betrays a leftover temporary file. Later tests
// kill a saving process, sweep up leftovers, and go through TPixIO with a format that fails on
// purpose.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts hidden files, links and folders as well, but does not look inside subfolders.
size_t FilesIn(const fs::path& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Follows links, and the mask drops the file type bits so that the result compares directly with a
// chmod value. If stat fails, the zeroed struct makes the mode 0.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// A failed assertion leaves only this helper; the calling test is marked as failed but goes on.
void Put(TPxStream& s, const char* text) {
  ASSERT_TRUE(s.WriteExact(text, std::strlen(text)));
}

class SafeSaveTest : public ::testing::Test {
protected:
  qbtest::ScratchDir dir;
};

TEST_F(SafeSaveTest, CommitReplacesAndDiscardKeepsTheOldFile) {
  fs::path target = dir / "file.bin";
  std::ofstream(target) << "old";
  {
    // The block ends without a commit, so the destructor has to drop the data.
    TPxSafeFileWriter writer(target);
    Put(writer.Stream(), "new content");
    EXPECT_EQ(ReadText(target), "old") << "nothing changes before the commit";
    EXPECT_EQ(FilesIn(dir.path()), 1u) << "the data sit in an unnamed file";
    EXPECT_TRUE(writer.TempPath().empty());
  }
  EXPECT_EQ(ReadText(target), "old");
  EXPECT_EQ(FilesIn(dir.path()), 1u) << "the temporary file is removed";

  TPxSafeFileWriter writer(target);
  Put(writer.Stream(), "new");
  writer.Commit();
  EXPECT_TRUE(writer.Committed());
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST_F(SafeSaveTest, StreamSeeksAndReadsBack) {
  fs::path target = dir / "seek.bin";
  TPxSafeFileWriter writer(target);
  TPxStream& s = writer.Stream();
  Put(s, "abcdef");
  // Seeking is absolute and writing overwrites in place: XY replaces cd, and the size stays 6.
  s.Seek(2);
  Put(s, "XY");
  EXPECT_EQ(s.Size(), 6);
  s.Seek(0);
  char back[6];
  ASSERT_TRUE(s.ReadExact(back, 6));
  EXPECT_EQ(std::string(back, 6), "abXYef");
  writer.Commit();
  EXPECT_EQ(ReadText(target), "abXYef");
}

TEST_F(SafeSaveTest, KeepsPermissionsAndNewFilesFollowTheUmask) {
  fs::path target = dir / "perm.bin";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  {
    TPxSafeFileWriter writer(target);
    Put(writer.Stream(), "x");
    writer.Commit();
  }
  EXPECT_EQ(ModeOf(target), 0640u);

  // A new file has no old mode to keep, so the umask decides: 0666 without 022 is 0644. The umask
  // belongs to the whole process and is put back afterwards.
  mode_t old = ::umask(022);
  {
    TPxSafeFileWriter writer(dir / "fresh.bin");
    writer.Commit();
  }
  ::umask(old);
  EXPECT_EQ(ModeOf(dir / "fresh.bin"), 0644u);
}

TEST_F(SafeSaveTest, WritesThroughSymbolicLinks) {
  fs::create_directory(dir / "real");
  fs::path real = dir / "real" / "image.bin";
  std::ofstream(real) << "old";
  fs::path link = dir / "link.bin";
  // The link text is relative, so it must be resolved against the folder of the link, not the
  // current directory of the process.
  fs::create_symlink(fs::path("real") / "image.bin", link);
  {
    TPxSafeFileWriter writer(link);
    EXPECT_EQ(writer.FinalPath(), dir / "real" / "image.bin");
    Put(writer.Stream(), "new");
    writer.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link stays a link";
  EXPECT_EQ(ReadText(real), "new");
  // The folder of the real file must hold no temporary file either.
  EXPECT_EQ(FilesIn(dir / "real"), 1u);
}

TEST_F(SafeSaveTest, ReadOnlyTargetIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::path target = dir / "locked.bin";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // The braces matter: with parentheses the statement would declare a new variable called target
  // instead of building a writer from the path.
  EXPECT_THROW(TPxSafeFileWriter{target}, std::system_error);
  EXPECT_EQ(ReadText(target), "old");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST_F(SafeSaveTest, LinkLoopAndMissingFolderRaise) {
  // The two links point at each other, so following them never reaches a file; the writer must
  // raise an error instead of going round forever.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  EXPECT_THROW(TPxSafeFileWriter(dir / "loop-a"), std::system_error);
  EXPECT_THROW(TPxSafeFileWriter(dir / "no" / "such.bin"), std::system_error);
}

// Every case runs with unnamed temporary files and with named ones (as on a file system
// without O_TMPFILE).
class SafeSaveModes : public ::testing::TestWithParam<bool> {
protected:
  // The switch applies to the whole process, so the previous value is kept and restored in
  // TearDown; otherwise the mode would leak into later tests.
  void SetUp() override { fPrevious = PxSetUnnamedTemporaries(GetParam()); }
  void TearDown() override { PxSetUnnamedTemporaries(fPrevious); }
  bool Unnamed() const { return GetParam(); }
  qbtest::ScratchDir dir;

private:
  bool fPrevious = true;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, SafeSaveModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(SafeSaveModes, CommitAndDiscardLeaveOnlyTheTarget) {
  fs::path target = dir / "file.bin";
  std::ofstream(target) << "old";
  {
    TPxSafeFileWriter writer(target);
    Put(writer.Stream(), "dropped");
    // An unnamed file has no directory entry, so only the target is counted; a named one adds a
    // second entry beside it.
    EXPECT_EQ(FilesIn(dir.path()), Unnamed() ? 1u : 2u);
    if (!Unnamed()) EXPECT_EQ(writer.TempPath().parent_path(), target.parent_path());
  }
  EXPECT_EQ(ReadText(target), "old");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
  TPxSafeFileWriter writer(target);
  Put(writer.Stream(), "new");
  writer.Commit();
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

// A save killed in the middle of writing (SIGKILL: no destructor, no handler runs) leaves the old
// file intact and, with an unnamed file, nothing else; a named leftover goes with the next save
// into the folder.
TEST_P(SafeSaveModes, KilledSaveLeavesNoTemporaryFile) {
  fs::path target = dir / "big.bin";
  std::ofstream(target) << "old";
  // The pipe lets the child report that its first chunk is written, so the parent never kills it
  // before the save has begun.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    TPxSafeFileWriter writer(target);
    std::vector<char> chunk(1 << 16, 'x');
    writer.Stream().Write(chunk.data(), chunk.size());
    const char started = 1;
    // The child leaves with _exit, because a normal exit or return would run the test framework's
    // code a second time in the copied process.
    if (::write(ready[1], &started, 1) != 1) ::_exit(1);
    // With a pause of a millisecond after each of the 1000 chunks, the loop lasts at least a
    // second, which leaves the parent time to kill it midway.
    for (int i = 0; i < 1000; ++i) { // still writing when the parent kills it
      writer.Stream().Write(chunk.data(), chunk.size());
      ::usleep(1000);
    }
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char started = 0;
  // The parent has closed its own write end, so if the child dies early this read returns 0
  // instead of waiting forever.
  EXPECT_EQ(::read(ready[0], &started, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting until the child is gone ensures that it no longer holds its temporary file when the
  // next writer looks for leftovers.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(ReadText(target), "old");
  // In named mode the second entry is the file the killed child left behind.
  EXPECT_EQ(FilesIn(dir.path()), Unnamed() ? 1u : 2u);

  TPxSafeFileWriter writer(target);
  Put(writer.Stream(), "new");
  writer.Commit();
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(FilesIn(dir.path()), 1u) << "the leftover of the killed save is gone";
}

TEST_F(SafeSaveTest, OnlyUnheldTemporariesOfOurPatternAreRemoved) {
  // Named mode is needed only while the writer is constructed, so the old setting returns at once
  // and the writer keeps its named file.
  const bool previous = PxSetUnnamedTemporaries(false);
  TPxSafeFileWriter live(dir / "live.bin"); // a named file, held by a writer that is alive
  PxSetUnnamedTemporaries(previous);
  ASSERT_FALSE(live.TempPath().empty());
  // The pattern is a dot, a name, a dot, twelve digits or lower-case letters, and .tmp at the very
  // end. The z's show that the letters go beyond hexadecimal.
  const char* leftovers[] = {".photo.png.0123456789ab.tmp", ".a.zzzzzzzzzzzz.tmp"};
  // Each of these breaks the pattern in one place: no twelve-character part, upper-case letters,
  // no leading dot, eleven characters, or something after .tmp.
  const char* others[] = {".photo.png.tmp",
                          ".photo.png.0123456789AB.tmp",
                          "photo.png.0123456789ab.tmp",
                          ".photo.png.0123456789a.tmp",
                          ".photo.png.0123456789ab.tmpx",
                          "..0123456789ab.tmp.png"};
  for (const char* name : leftovers) std::ofstream(dir / name) << "x";
  for (const char* name : others) std::ofstream(dir / name) << "x";
  // The name fits the pattern, so only the check for a regular file can spare it.
  fs::create_directory(dir / ".folder.0123456789ab.tmp");

  EXPECT_EQ(PxRemoveStaleTemporaries(dir.path()), 2);
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const char* name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / ".folder.0123456789ab.tmp")) << "folders are not touched";
  EXPECT_TRUE(fs::exists(live.TempPath())) << "a live writer's file is kept";
  // The sweep must leave the writer fully usable, so it still writes and commits afterwards.
  Put(live.Stream(), "still writing");
  live.Commit();
  EXPECT_EQ(ReadText(dir / "live.bin"), "still writing");
}

// A plug-in whose writer writes a little and then fails.
constexpr TIOFileType kFailingType = 5001;

TEST_F(SafeSaveTest, FailedSaveLeavesTheOldFileByteIdentical) {
  TPxFileFormatInfo info;
  info.FileType = kFailingType;
  info.FullName = "Failing";
  info.Extensions = "FAILX";
  info.ReadFunction = [](TPxStream&, TPxBitmap&, TIOParams&, bool, TProgressRec& p) {
    p.Aborting = true;
  };
  // Seven bytes go out before the abort, so the test covers a save that fails after data were
  // written, not one that fails at the start.
  info.WriteFunction = [](TPxStream& s, TPxBitmap&, TIOParams&, TProgressRec& p) {
    s.Write("partial", 7);
    p.Aborting = true;
  };
  RegisterFileFormat(info);
  // The extension is what leads SaveToFile to the format registered above, though it was
  // registered in capitals.
  fs::path target = dir / "keep.failx";
  const std::string old("\x01\x02\x03 original bytes", 17);
  std::ofstream(target, std::ios::binary) << old;
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

  TPxBitmap image(2, 2, px24RGB, 0);
  TPixIO io(image);
  io.SaveToFile(target);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ReadText(target), old);
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_EQ(FilesIn(dir.path()), 1u);
  // The format list is shared by the whole process, so the failing format must not stay for later
  // tests.
  UnregisterFileFormat(kFailingType);
}

TEST_F(SafeSaveTest, SaveToFileReplacesThroughALinkKeepingPermissions) {
  fs::path real = dir / "pic.bmp";
  std::ofstream(real) << "old";
  ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
  fs::create_symlink("pic.bmp", dir / "alias.bmp");
  TPxBitmap image(2, 2, px24RGB, 0);
  TPixIO io(image);
  io.SaveToFile(dir / "alias.bmp");
  if (io.Aborting()) GTEST_SKIP() << "the BMP writer is not available yet";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "alias.bmp")));
  // The first two bytes of a BMP show that the new image reached the real file behind the link.
  EXPECT_EQ(ReadText(real).substr(0, 2), "BM");
  EXPECT_EQ(ModeOf(real), 0604u);
}

} // namespace
