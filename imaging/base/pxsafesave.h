// Safe replacement of a file: everything is written into a temporary file in the target's
// folder and renamed over the target only when the caller commits, so a failed or interrupted
// write never destroys the old file.
//
//   TPxSafeFileWriter out(FileName);          // raises std::system_error when it cannot create
//   WriteSomething(out.Stream());
//   if (ok) out.Commit();                     // raises std::system_error when it cannot replace
//   // without Commit the temporary file is removed and the target stays as it was
//
// The temporary file is created with O_CREAT | O_EXCL under a random name. On Commit its data
// are flushed to disk, it takes the permissions (and, where allowed, the owner) of the file it
// replaces (a new file gets 0666 less the umask), and it is renamed over the target. A target
// that is a symbolic link is followed: the file the link names is replaced and the link stays.
// A target that exists but may not be written is refused, as a plain overwrite would be. Other
// hard links to the old file keep the old data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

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
  const std::filesystem::path& TempPath() const { return fTempPath; }
  bool Committed() const { return fCommitted; }
  // The system's error number of the first write into Stream() that failed, 0 when none did.
  int WriteError() const;

private:
  class TFdStream;
  std::unique_ptr<TFdStream> fStream;
  std::filesystem::path fFinalPath;
  std::filesystem::path fTempPath;
  bool fCommitted = false;
};

// Resolves a chain of symbolic links (relative links are taken from the link's folder). A name
// that is not a link is returned as it is. Raises std::system_error on a loop.
std::filesystem::path PxResolveSymlinks(const std::filesystem::path& Path);

} // namespace pixkit
