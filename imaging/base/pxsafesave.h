// Safe replacement of a file: everything is written into a temporary file in the target's
// folder and renamed over the target only when the caller commits, so a failed or interrupted
// write never destroys the old file.
//
//   TPxSafeFileWriter out(FileName);          // raises std::system_error when it cannot create
//   WriteSomething(out.Stream());
//   if (ok) out.Commit();                     // raises std::system_error when it cannot replace
//   // without Commit the temporary file is removed and the target stays as it was
//
// The data go into an unnamed file in the target's folder (O_TMPFILE), so a process killed in
// the middle of a save leaves nothing behind. On Commit the data are flushed to disk, the file
// takes the permissions (and, where allowed, the owner) of the file it replaces (a new file gets
// 0666 less the umask), is linked into the folder under a temporary name (through
// /proc/self/fd) and renamed over the target. Where the file system has no O_TMPFILE the data
// go into a named temporary file ".<name>.<random>.tmp" (O_CREAT | O_EXCL, mode 0600) instead,
// locked while its writer lives; the first save into a folder removes the unlocked leftovers of
// that pattern that writers killed earlier left there. A target that is a symbolic link is
// followed: the file the link names is replaced and the link stays. A target that exists but
// may not be written is refused, as a plain overwrite would be. Other hard links to the old file
// keep the old data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/pxstreams.h"

namespace pixkit {

class TPxSafeFileWriter {
public:
  explicit TPxSafeFileWriter(const std::filesystem::path& Target);
  ~TPxSafeFileWriter();
  TPxSafeFileWriter(const TPxSafeFileWriter&) = delete;
  TPxSafeFileWriter& operator=(const TPxSafeFileWriter&) = delete;

  // The stream to write into (read, seek and truncate work too).
  TPxStream& Stream();
  // Replaces the target with what was written.
  void Commit();
  // Drops what was written (also done by the destructor when not committed).
  void Discard();

  // The file that Commit replaces (the target with symbolic links resolved).
  const std::filesystem::path& FinalPath() const { return fFinalPath; }
  // The named temporary file, empty while the data sit in an unnamed one.
  const std::filesystem::path& TempPath() const { return fTempPath; }
  bool Committed() const { return fCommitted; }
  // The system's error number of the first write into Stream() that failed, 0 when none did.
  int WriteError() const;

private:
  class TFdStream;
  [[noreturn]] void Fail(const std::string& What, int Error);
  // Marks the file behind Fd as this writer's own (-1: none), so that no cleanup takes it.
  void SetLive(int Fd);
  std::unique_ptr<TFdStream> fStream;
  std::filesystem::path fFinalPath;
  std::filesystem::path fTempPath;
  bool fCommitted = false;
  std::pair<uint64_t, uint64_t> fId; // device and inode of the file being written
};

// Removes the temporary files of our pattern in a folder that no live writer holds (left by a
// writer that was killed); returns how many. Writers call it on their first save to a folder.
int PxRemoveStaleTemporaries(const std::filesystem::path& Folder);

// Whether writers may use unnamed temporary files (on by default; off makes them use named
// ones, as on a file system without O_TMPFILE). Returns the previous setting.
bool PxSetUnnamedTemporaries(bool Allowed);

// Resolves a chain of symbolic links (relative links are taken from the link's folder). A name
// that is not a link is returned as it is. Raises std::system_error on a loop.
std::filesystem::path PxResolveSymlinks(const std::filesystem::path& Path);

} // namespace pixkit
