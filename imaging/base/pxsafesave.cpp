#include "base/pxsafesave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace pixkit {

namespace {

[[noreturn]] void RaiseErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s(12, '0');
  for (char& c : s) c = digits[generator() % 36];
  return s;
}

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

} // namespace

// A stream over a file descriptor that this object owns.
class TPxSafeFileWriter::TFdStream : public TPxStream {
public:
  explicit TFdStream(int fd) : fFd(fd) {}
  ~TFdStream() override { Close(); }

  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::read(fFd, static_cast<uint8_t*>(buffer) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }
  size_t Write(const void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::write(fFd, static_cast<const uint8_t*>(buffer) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!fFailed) fError = n < 0 ? errno : ENOSPC; // write() returns 0 only on a full device
        fFailed = true;
        break;
      }
      done += size_t(n);
    }
    return done;
  }
  int64_t Seek(int64_t offset, TPxSeekOrigin origin) override {
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fFd, off_t(offset), whence);
    return pos < 0 ? ::lseek(fFd, 0, SEEK_CUR) : int64_t(pos);
  }
  int64_t Size() override {
    struct stat st {};
    return ::fstat(fFd, &st) == 0 ? int64_t(st.st_size) : 0;
  }
  void Truncate(int64_t size) override {
    if (::ftruncate(fFd, off_t(size)) != 0) fFailed = true;
  }

  int Fd() const { return fFd; }
  bool Failed() const { return fFailed; }
  int Error() const { return fError; }
  // Closes the descriptor; false when the kernel reported a write error on close.
  bool Close() {
    if (fFd < 0) return true;
    int rc = ::close(fFd);
    fFd = -1;
    return rc == 0;
  }

private:
  int fFd;
  bool fFailed = false;
  int fError = 0;
};

std::filesystem::path PxResolveSymlinks(const std::filesystem::path& Path) {
  namespace fs = std::filesystem;
  fs::path current = Path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) throw std::system_error(ec, "Cannot read link " + current.string());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  throw std::system_error(ELOOP, std::generic_category(), "Too many links: " + Path.string());
}

TPxSafeFileWriter::TPxSafeFileWriter(const std::filesystem::path& Target) {
  fFinalPath = PxResolveSymlinks(Target);
  // A file we may not write stays protected, as it would be from a plain overwrite.
  if (::access(fFinalPath.c_str(), F_OK) == 0 && ::access(fFinalPath.c_str(), W_OK) != 0)
    RaiseErrno("Cannot create file " + Target.string());
  std::filesystem::path folder = fFinalPath.parent_path();
  std::string base = "." + fFinalPath.filename().string() + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = folder / (base + RandomSuffix() + ".tmp");
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fTempPath = candidate;
      fStream = std::make_unique<TFdStream>(fd);
      return;
    }
    if (errno != EEXIST) RaiseErrno("Cannot create file " + Target.string());
  }
  RaiseErrno("Cannot create file " + Target.string());
}

TPxSafeFileWriter::~TPxSafeFileWriter() {
  Discard();
}

TPxStream& TPxSafeFileWriter::Stream() {
  return *fStream;
}

int TPxSafeFileWriter::WriteError() const {
  return fStream ? fStream->Error() : 0;
}

void TPxSafeFileWriter::Discard() {
  if (fCommitted || !fStream) return;
  fStream->Close();
  ::unlink(fTempPath.c_str());
  fStream.reset();
}

void TPxSafeFileWriter::Commit() {
  if (fCommitted || !fStream) return;
  int fd = fStream->Fd();
  struct stat old {};
  if (::stat(fFinalPath.c_str(), &old) == 0) {
    // Keep the replaced file's owner (when allowed) and permissions.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not the owner: the new file stays ours, which is what a plain rewrite would give too.
    }
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~CurrentUmask());
  }
  bool ok = !fStream->Failed() && ::fsync(fd) == 0;
  ok = fStream->Close() && ok;
  if (!ok) {
    int err = errno ? errno : EIO;
    Discard();
    throw std::system_error(err, std::generic_category(), "Cannot write " + fFinalPath.string());
  }
  if (::rename(fTempPath.c_str(), fFinalPath.c_str()) != 0) {
    int err = errno;
    Discard();
    throw std::system_error(err, std::generic_category(), "Cannot replace " + fFinalPath.string());
  }
  fCommitted = true;
  fStream.reset();
  // Make the rename itself durable.
  int dir = ::open(fFinalPath.parent_path().empty() ? "." : fFinalPath.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

} // namespace pixkit
