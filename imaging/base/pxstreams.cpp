/*
 * Implements file, memory and buffering streams behind one interface of reading, writing, seeking
 * and truncating. File and memory streams hold the data themselves, while the two buffered streams
 * wrap another stream and pass blocks through a buffer, so the wrapped stream must outlive them. A
 * transfer that fails or meets the end shows as a short count, not as an exception. While a
 * wrapper is in use, the wrapped stream's own position can differ from the logical one, and the
 * wrapper's destructor brings the two together.
 */
#include "base/pxstreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

#include "base/pxerror.h"

namespace pixkit {

void TPxStream::Truncate(int64_t) {
  throw EPxException("Stream cannot be truncated");
}

// Emulates a positioned read by seeking, reading and seeking back. The shared position moves
// meanwhile, so nothing else may use the stream during the call. A Seek that lands elsewhere gives
// 0 bytes rather than bytes from the wrong place.
size_t TPxStream::ReadAt(int64_t position, void* buffer, size_t count) {
  if (position < 0) return 0;
  int64_t saved = Position();
  size_t got = Seek(position) == position ? Read(buffer, count) : 0;
  Seek(saved);
  return got;
}

// ---------------------------------------------------------------------------------------------
// TPxFileStream

TPxFileStream::TPxFileStream(const std::filesystem::path& path, TPxFileMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
  case fmOpenRead:
    flags |= O_RDONLY;
    break;
  case fmOpenReadWrite:
    flags |= O_RDWR;
    break;
  case fmCreate:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  }
  fHandle = ::open(path.c_str(), flags, 0666);
  if (fHandle < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open file " + path.string());
  // Opening a directory for reading succeeds on Linux, so it is refused here instead of at the
  // first read.
  struct stat st;
  if (::fstat(fHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fHandle);
    fHandle = -1;
    throw std::system_error(EISDIR, std::generic_category(), "Cannot open file " + path.string());
  }
}

TPxFileStream::~TPxFileStream() {
  if (fHandle >= 0) ::close(fHandle);
}

size_t TPxFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // One read may deliver less than was asked, so the loop goes on until count is reached. End of
  // file and an error both end it, and the caller sees only the shorter count.
  while (done < count) {
    ssize_t n = ::read(fHandle, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

size_t TPxFileStream::ReadAt(int64_t position, void* buffer, size_t count) {
  if (position < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // pread leaves the file offset alone, so unlike the base version this needs no seek and no
    // restore.
    ssize_t n = ::pread(fHandle, p + done, count - done, off_t(position + int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

size_t TPxFileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fHandle, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

int64_t TPxFileStream::Seek(int64_t offset, TPxSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fHandle, off_t(offset), whence);
  // After a refused seek the unchanged current position is returned, so callers detect failure by
  // comparing the result with what they asked for.
  if (r < 0) r = ::lseek(fHandle, 0, SEEK_CUR);
  return int64_t(r);
}

int64_t TPxFileStream::Size() {
  struct stat st;
  if (::fstat(fHandle, &st) != 0) return 0;
  return int64_t(st.st_size);
}

void TPxFileStream::Truncate(int64_t size) {
  if (::ftruncate(fHandle, off_t(size)) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot truncate file");
}

bool TPxFileStream::Sync() {
  return ::fsync(fHandle) == 0;
}

// ---------------------------------------------------------------------------------------------
// TPxMemoryStream

TPxMemoryStream::TPxMemoryStream(const void* data, size_t size)
    : fView(static_cast<const uint8_t*>(data)), fSize(size) {
  // fView also selects the mode: null means the stream owns fData and can be written. A null
  // pointer therefore gives an empty, writable stream, whatever size was passed.
  if (!fView) fSize = 0;
}

TPxMemoryStream::TPxMemoryStream(std::vector<uint8_t> data)
    : fData(std::move(data)), fSize(fData.size()) {}

size_t TPxMemoryStream::Read(void* buffer, size_t count) {
  // The position may equal the size; testing it first also keeps the unsigned subtraction below
  // from wrapping.
  if (fPos >= fSize) return 0;
  size_t n = std::min(count, fSize - fPos);
  std::memcpy(buffer, Data() + fPos, n);
  fPos += n;
  return n;
}

size_t TPxMemoryStream::ReadAt(int64_t position, void* buffer, size_t count) {
  if (position < 0 || uint64_t(position) >= fSize) return 0;
  size_t n = std::min(count, fSize - size_t(position));
  std::memcpy(buffer, Data() + position, n);
  return n;
}

size_t TPxMemoryStream::Write(const void* buffer, size_t count) {
  // A view over the caller's memory is read-only and takes no bytes.
  if (fView) return 0;
  if (count == 0) return 0;
  if (fPos + count > fData.size()) {
    // Capacity at least doubles, so many small writes cost few reallocations. With capacity 100
    // and position 90, writing 20 bytes needs 110, so 200 are reserved and the size becomes 110.
    if (fPos + count > fData.capacity()) Grow(std::max(fPos + count, fData.capacity() * 2));
    fData.resize(fPos + count);
  }
  std::memcpy(fData.data() + fPos, buffer, count);
  fPos += count;
  fSize = std::max(fSize, fPos);
  return count;
}

int64_t TPxMemoryStream::Seek(int64_t offset, TPxSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? int64_t(fPos) : int64_t(fSize);
  int64_t p = base + offset;
  if (p < 0) p = 0;
  if (fView && p > int64_t(fSize)) p = int64_t(fSize);
  // An owned stream is extended with zero bytes at once, so its size grows even if no write
  // follows; a view was already clamped to its end above.
  if (!fView && size_t(p) > fData.size()) { // seeking past the end grows on the next write
    fData.resize(size_t(p));
    fSize = fData.size();
  }
  fPos = size_t(p);
  return p;
}

void TPxMemoryStream::Reserve(int64_t size) {
  constexpr int64_t kLargestHint = int64_t(1) << 36; // beyond any image file a writer makes
  if (fView || size <= 0 || size > kLargestHint || uint64_t(size) <= fData.capacity()) return;
  try {
    Grow(size_t(size));
  } catch (const std::exception&) {
    // Only a hint: without the room the stream grows as it is written.
  }
}

// Large blocks ask for transparent huge pages: a stream of tens of megabytes then takes a few
// dozen page faults instead of thousands as it is first written.
void TPxMemoryStream::Grow(size_t capacity) {
  fData.reserve(capacity);
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // From 4 MiB up, the block is sure to contain at least one whole aligned 2 MiB page.
  if (fData.capacity() < 2 * kHuge) return;
  const auto begin = reinterpret_cast<uintptr_t>(fData.data());
  // The start is rounded up and the end down, so the advice covers only whole huge pages inside
  // the block. A block of 8 MiB starting at 3 MiB gives the range from 4 to 10 MiB.
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + fData.capacity()) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void TPxMemoryStream::Truncate(int64_t size) {
  if (fView || size < 0) throw EPxException("Stream cannot be truncated");
  fData.resize(size_t(size));
  fSize = fData.size();
  // Keeps the position within the new size after shrinking.
  fPos = std::min(fPos, fSize);
}

// ---------------------------------------------------------------------------------------------
// TPxBufferedReadStream

TPxBufferedReadStream::TPxBufferedReadStream(TPxStream& input, size_t bufferSize,
                                             bool useRelativePosition)
    : fInput(input), fBuffer(bufferSize) {
  // The input's size is taken once, and Fill, Seek and buffered reads treat it as the end from
  // then on.
  fSize = input.Size();
  int64_t pos = input.Position();
  fOrigin = useRelativePosition ? pos : 0;
  fDirectPos = pos;
  if (!fBuffer.empty()) Fill(pos);
}

TPxBufferedReadStream::~TPxBufferedReadStream() {
  // The input has usually been read ahead, so it is put back to the logical position and its next
  // user continues right after the last byte consumed here.
  int64_t pos = fBuffer.empty() ? fDirectPos : fBufferStart + int64_t(fCursor);
  fInput.Seek(pos, soBeginning);
}

// Makes the buffer start at the given position. At or past the end it stays empty but still
// records the position, which the logical position is computed from.
void TPxBufferedReadStream::Fill(int64_t absolutePosition) {
  fBufferStart = absolutePosition;
  fCursor = 0;
  fFilled = 0;
  if (absolutePosition >= fSize) return;
  fInput.Seek(absolutePosition, soBeginning);
  size_t want = size_t(std::min<int64_t>(int64_t(fBuffer.size()), fSize - absolutePosition));
  fFilled = fInput.Read(fBuffer.data(), want);
}

size_t TPxBufferedReadStream::Read(void* buffer, size_t count) {
  if (fBuffer.empty()) {
    fInput.Seek(fDirectPos, soBeginning);
    size_t n = fInput.Read(buffer, count);
    fDirectPos += int64_t(n);
    return n;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (fCursor >= fFilled) {
      int64_t next = fBufferStart + int64_t(fFilled);
      if (next >= fSize) break;
      // Large reads bypass the buffer.
      if (count - done >= fBuffer.size()) {
        fInput.Seek(next, soBeginning);
        size_t n = fInput.Read(out + done, count - done);
        done += n;
        fBufferStart = next + int64_t(n);
        fFilled = fCursor = 0;
        break;
      }
      Fill(next);
      if (fFilled == 0) break;
    }
    size_t n = std::min(count - done, fFilled - fCursor);
    std::memcpy(out + done, fBuffer.data() + fCursor, n);
    fCursor += n;
    done += n;
  }
  return done;
}

// Lends the unread part of the buffer without consuming it, refilling first when it is used up.
// The pointer holds only until the next refill, and 0 means the end or an unbuffered stream.
size_t TPxBufferedReadStream::Peek(const uint8_t*& data) {
  if (fBuffer.empty()) return 0;
  if (fCursor >= fFilled) Fill(fBufferStart + int64_t(fFilled));
  data = fBuffer.data() + fCursor;
  return fFilled - fCursor;
}

size_t TPxBufferedReadStream::Write(const void*, size_t) {
  throw EPxException("TPxBufferedReadStream cannot write!");
}

int64_t TPxBufferedReadStream::Seek(int64_t offset, TPxSeekOrigin origin) {
  int64_t current = fBuffer.empty() ? fDirectPos : fBufferStart + int64_t(fCursor);
  int64_t target;
  switch (origin) {
  case soBeginning:
    target = fOrigin + offset;
    break;
  case soCurrent:
    target = current + offset;
    break;
  default:
    target = fSize + offset;
    break;
  }
  // Positions stay between the origin and the end; the inner max keeps the bounds in order when
  // the origin lies past the end. With origin 100, seeking to 20 from the beginning goes to 120
  // and returns 20.
  target = std::clamp(target, fOrigin, std::max(fOrigin, fSize));
  if (fBuffer.empty()) {
    fDirectPos = target;
  } else if (target >= fBufferStart && target <= fBufferStart + int64_t(fFilled)) {
    fCursor = size_t(target - fBufferStart);
  } else {
    Fill(target);
  }
  return target - fOrigin;
}

// ---------------------------------------------------------------------------------------------
// TPxBufferedWriteStream

TPxBufferedWriteStream::TPxBufferedWriteStream(TPxStream& output, size_t bufferSize)
    : fOutput(output), fBuffer(bufferSize) {}

TPxBufferedWriteStream::~TPxBufferedWriteStream() {
  // The result is lost here, so a caller that must know whether the last bytes went out calls
  // Flush first.
  Flush();
}

bool TPxBufferedWriteStream::Flush() {
  if (fUsed > 0) {
    // A short write marks the stream as failed for good: the pending bytes are dropped, and later
    // calls to Write take nothing.
    if (fOutput.Write(fBuffer.data(), fUsed) != fUsed) fFailed = true;
    fUsed = 0;
  }
  return !fFailed;
}

size_t TPxBufferedWriteStream::Read(void*, size_t) {
  throw EPxException("TPxBufferedWriteStream cannot read!");
}

size_t TPxBufferedWriteStream::Write(const void* buffer, size_t count) {
  if (fFailed) return 0;
  if (fBuffer.empty() || count >= fBuffer.size()) {
    // Pending bytes go out first, or the large block would overtake them in the output.
    if (!Flush()) return 0;
    size_t n = fOutput.Write(buffer, count);
    if (n != count) fFailed = true;
    return n;
  }
  // With 4000 of 4096 bytes used, a write of 200 flushes the 4000 and then starts the buffer anew.
  // After a flush the data must fit, since count is below the buffer size here.
  if (fUsed + count > fBuffer.size() && !Flush()) return 0;
  std::memcpy(fBuffer.data() + fUsed, buffer, count);
  fUsed += count;
  return count;
}

int64_t TPxBufferedWriteStream::Seek(int64_t offset, TPxSeekOrigin origin) {
  // Asking for the position counts the pending bytes and causes no flush; a real seek flushes
  // first, because those bytes belong at the old position.
  if (origin == soCurrent && offset == 0) return fOutput.Position() + int64_t(fUsed);
  Flush();
  return fOutput.Seek(offset, origin);
}

int64_t TPxBufferedWriteStream::Size() {
  // Pending bytes must reach the output before its size can include them.
  Flush();
  return fOutput.Size();
}

} // namespace pixkit
