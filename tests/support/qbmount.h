// A small tmpfs mounted for one test, to make the file system full or read-only on purpose.
// Mounting needs root (or CAP_SYS_ADMIN); without it Mounted() is false and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qbtest {

class TmpfsMount {
public:
  // Mounts a tmpfs of Bytes bytes at Folder (created when missing).
  TmpfsMount(const std::filesystem::path& Folder, long Bytes) : fFolder(Folder) {
    std::error_code ec;
    std::filesystem::create_directories(Folder, ec);
    const std::string options = "size=" + std::to_string(Bytes) + ",mode=0777";
    fMounted = ::geteuid() == 0 && ::mount("tmpfs", Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                           options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (fMounted) ::umount2(fFolder.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return fMounted; }
  // Makes the mounted file system read-only (its files stay as they are).
  bool MakeReadOnly() {
    return fMounted && ::mount("tmpfs", fFolder.c_str(), "tmpfs",
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

private:
  std::filesystem::path fFolder;
  bool fMounted = false;
};

} // namespace qbtest
