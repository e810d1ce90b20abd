// TPxFileBuffer: the temporary disk store of a large image.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "model/pxbitmaps.h"
#include "model/pxsettings.h"

namespace pixkit {

namespace {

// Reserves the blocks up front so that a full disk fails here, not later as SIGBUS on a
// write through the mapping. Filesystems without fallocate get a sparse file.
bool ReserveFile(int fd, int64_t size) {
  if (fallocate(fd, 0, 0, off_t(size)) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return ftruncate(fd, off_t(size)) == 0;
}

std::mt19937& NameRandom() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

} // namespace

TPxFileBuffer::~TPxFileBuffer() {
  Close();
}

std::filesystem::path TPxFileBuffer::TempFolder() {
  const std::filesystem::path& configured = PxGlobals().TempPath;
  if (!configured.empty()) return configured;
  std::error_code ec;
  std::filesystem::path sys = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : sys;
}

std::string TPxFileBuffer::RandomName() {
  std::uniform_int_distribution<uint32_t> dist(0, 2147483646u);
  char name[32];
  std::snprintf(name, sizeof name, "IMG-%08X.tmp", unsigned(dist(NameRandom())));
  return name;
}

void TPxFileBuffer::Create(int64_t Size, const std::filesystem::path& Folder) {
  Close();
  std::filesystem::path folder = Folder.empty() ? TempFolder() : Folder;
  if (Size <= 0) throw EPxException("Unable to create " + folder.string());
  int fd = -1;
  std::filesystem::path path;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    path = folder / RandomName();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break; // only a name collision is worth another draw
  }
  if (fd < 0) throw EPxException("Unable to create " + path.string());
  ::unlink(path.c_str()); // the open descriptor keeps the data; no name is left behind
  void* data = MAP_FAILED;
  if (ReserveFile(fd, Size))
    data = mmap(nullptr, size_t(Size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    ::close(fd);
    throw EPxException("Unable to create " + path.string());
  }
  fFd = fd;
  fData = static_cast<uint8_t*>(data);
  fSize = Size;
  fFileName = path;
}

void TPxFileBuffer::Close() {
  if (fData) munmap(fData, size_t(fSize));
  if (fFd >= 0) ::close(fFd);
  fData = nullptr;
  fFd = -1;
  fSize = 0;
}

} // namespace pixkit
