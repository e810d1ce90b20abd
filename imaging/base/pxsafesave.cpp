#include "base/pxsafesave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <utility>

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

constexpr size_t kSuffixLength = 12;

std::atomic<bool> gUnnamedAllowed{true};

// The files this process's writers are filling. File locks do not always keep a process from
// itself (on NFS flock works like fcntl locks, which never conflict within one process), so
// the cleanup also skips these.
std::mutex gLiveMutex;
std::set<std::pair<uint64_t, uint64_t>> gLive;

std::pair<uint64_t, uint64_t> IdOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool IsLive(const struct stat& st) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  return gLive.count({uint64_t(st.st_dev), uint64_t(st.st_ino)}) != 0;
}

// The name our temporary files get in the target's folder: ".<target name>.<random>.tmp".
std::string TemporaryName(const std::filesystem::path& Final) {
  return "." + Final.filename().string() + "." + RandomSuffix() + ".tmp";
}

bool IsTemporaryName(const std::string& name) {
  constexpr size_t tail = 1 + kSuffixLength + 4; // ".<random>.tmp"
  if (name.size() < 2 + tail || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  const size_t dot = name.size() - tail;
  if (name[dot] != '.') return false;
  for (size_t i = dot + 1; i < dot + 1 + kSuffixLength; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::string FolderOf(const std::filesystem::path& Final) {
  return Final.parent_path().empty() ? std::string(".") : Final.parent_path().string();
}

// A named temporary file, locked for as long as this process holds it open (the lock is how a
// later save tells a dead writer's leftover from a live writer's file). Returns -1 with errno
// set when none can be created.
int CreateNamedTemporary(const std::filesystem::path& Final, std::filesystem::path& Name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = Final.parent_path() / TemporaryName(Final);
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    // Another save may have taken the file for a leftover between its creation and the lock:
    // then the name is gone and a new one is made.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      Name = candidate;
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Gives an unnamed file (O_TMPFILE) a name in the target's folder. False when the system cannot
// link it (no /proc and no privilege for AT_EMPTY_PATH).
bool LinkUnnamed(int fd, const std::filesystem::path& Final, std::filesystem::path& Name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = Final.parent_path() / TemporaryName(Final);
    if (::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0 ||
        ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      Name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Copies the whole content of one descriptor into another; false on a read or write error.
bool CopyContent(int from, int to) {
  uint8_t buffer[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return false;
      }
      done += w;
    }
    at += n;
  }
}

// Folders cleaned lately by this process: a save of many files into one folder reads the folder
// once a minute at most, not once per file.
bool CleanedLately(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::chrono::steady_clock::time_point> cleaned;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cleaned.find(folder);
  if (it != cleaned.end() && now - it->second < std::chrono::minutes(1)) return true;
  cleaned[folder] = now;
  return false;
}

} // namespace

bool PxSetUnnamedTemporaries(bool Allowed) {
  return gUnnamedAllowed.exchange(Allowed);
}

int PxRemoveStaleTemporaries(const std::filesystem::path& Folder) {
  const std::string folder = Folder.empty() ? std::string(".") : Folder.string();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) continue;
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only our own regular files, and only when no live writer holds them locked.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !IsLive(st) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, name.c_str(), 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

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
  const std::string folder = FolderOf(fFinalPath);
  if (!CleanedLately(folder)) PxRemoveStaleTemporaries(folder);
  // An unnamed file vanishes with the process however it ends; it gets a name only on Commit.
  int fd = gUnnamedAllowed ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    ::flock(fd, LOCK_EX | LOCK_NB);
  } else {
    // File systems without O_TMPFILE: a named file, removed by Discard or by a later save.
    fd = CreateNamedTemporary(fFinalPath, fTempPath);
    if (fd < 0) RaiseErrno("Cannot create file " + Target.string());
  }
  fStream = std::make_unique<TFdStream>(fd);
  SetLive(fd);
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

void TPxSafeFileWriter::SetLive(int Fd) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  gLive.erase(fId);
  fId = Fd >= 0 ? IdOf(Fd) : std::pair<uint64_t, uint64_t>();
  if (Fd >= 0) gLive.insert(fId);
}

void TPxSafeFileWriter::Discard() {
  if (fCommitted || !fStream) return;
  if (!fTempPath.empty()) ::unlink(fTempPath.c_str());
  fTempPath.clear();
  fStream->Close();
  fStream.reset();
  SetLive(-1);
}

void TPxSafeFileWriter::Fail(const std::string& What, int Error) {
  Discard();
  throw std::system_error(Error ? Error : EIO, std::generic_category(),
                          What + " " + fFinalPath.string());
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
  if (fStream->Failed()) Fail("Cannot write", fStream->Error());
  if (::fsync(fd) != 0) Fail("Cannot write", errno);
  if (fTempPath.empty() && !LinkUnnamed(fd, fFinalPath, fTempPath)) {
    // The unnamed file cannot be linked here: its content goes into a named one instead.
    const int linkError = errno;
    std::filesystem::path named;
    int copy = CreateNamedTemporary(fFinalPath, named);
    if (copy < 0) Fail("Cannot write", linkError);
    fTempPath = named;
    SetLive(copy);
    auto target = std::make_unique<TFdStream>(copy);
    ::fchmod(copy, old.st_mode ? old.st_mode & 07777 : 0666 & ~CurrentUmask());
    const bool copied = CopyContent(fd, copy) && ::fsync(copy) == 0;
    const int copyError = errno;
    fStream.swap(target); // the named copy is the file from here on; the unnamed one closes
    target->Close();
    if (!copied) Fail("Cannot write", copyError);
  }
  if (!fStream->Close()) Fail("Cannot write", errno);
  if (::rename(fTempPath.c_str(), fFinalPath.c_str()) != 0) Fail("Cannot replace", errno);
  fCommitted = true;
  fStream.reset();
  SetLive(-1);
  // Make the rename itself durable.
  int dir = ::open(FolderOf(fFinalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

} // namespace pixkit
