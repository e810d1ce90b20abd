// Seekable byte streams: files, memory, and the buffered read/write wrappers the codecs use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace pixkit {

enum TPxSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TPxStream {
public:
  virtual ~TPxStream() = default;
  // Reads up to count bytes; returns how many were read (fewer only at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes count bytes; returns how many were written (fewer means failure).
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // Moves the position and returns the new one.
  virtual int64_t Seek(int64_t offset, TPxSeekOrigin origin = soBeginning) = 0;
  virtual int64_t Size() = 0;
  virtual void Truncate(int64_t size);
  // A hint from a writer that knows how large the stream will grow: Size bytes in all. Streams
  // that grow in memory take the room at once instead of growing and copying; others ignore it.
  virtual void Reserve(int64_t size) { (void)size; }

  int64_t Position() { return Seek(0, soCurrent); }
  int64_t Remaining() {
    int64_t left = Size() - Position();
    return left > 0 ? left : 0;
  }

  bool ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }
  // Reads up to count bytes at an absolute position without moving the stream's position;
  // returns how many were read.
  virtual size_t ReadAt(int64_t position, void* buffer, size_t count);
  bool ReadExactAt(int64_t position, void* buffer, size_t count) {
    return ReadAt(position, buffer, count) == count;
  }
  // An integer in the byte order chosen at run time (TIFF says its order in the header).
  template <class T> bool ReadOrdered(T& value, bool bigEndian) {
    return bigEndian ? ReadBE(value) : ReadLE(value);
  }
  bool WriteExact(const void* buffer, size_t count) { return Write(buffer, count) == count; }

  // Little- and big-endian integer helpers; false at the end of the data.
  template <class T> bool ReadLE(T& value) {
    uint8_t b[sizeof(T)];
    if (!ReadExact(b, sizeof(T))) return false;
    uint64_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = (v << 8) | b[i];
    value = T(v);
    return true;
  }
  template <class T> bool ReadBE(T& value) {
    uint8_t b[sizeof(T)];
    if (!ReadExact(b, sizeof(T))) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | b[i];
    value = T(v);
    return true;
  }
  template <class T> bool WriteLE(T value) {
    uint8_t b[sizeof(T)];
    uint64_t v = uint64_t(value);
    for (size_t i = 0; i < sizeof(T); ++i, v >>= 8) b[i] = uint8_t(v);
    return WriteExact(b, sizeof(T));
  }
  template <class T> bool WriteBE(T value) {
    uint8_t b[sizeof(T)];
    uint64_t v = uint64_t(value);
    for (size_t i = sizeof(T); i-- > 0; v >>= 8) b[i] = uint8_t(v);
    return WriteExact(b, sizeof(T));
  }
};

enum TPxFileMode : int {
  fmOpenRead = 0,      // existing file, read only
  fmOpenReadWrite = 1, // existing file, read and write
  fmCreate = 2,        // create or truncate, read and write
};

// A file on disk. The constructor raises std::system_error when the file cannot be opened.
class TPxFileStream : public TPxStream {
public:
  TPxFileStream(const std::filesystem::path& path, TPxFileMode mode);
  ~TPxFileStream() override;
  TPxFileStream(const TPxFileStream&) = delete;
  TPxFileStream& operator=(const TPxFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t ReadAt(int64_t position, void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TPxSeekOrigin origin = soBeginning) override;
  int64_t Size() override;
  void Truncate(int64_t size) override;
  // Flushes to disk; false on an I/O error.
  bool Sync();
  int Handle() const { return fHandle; }

private:
  int fHandle = -1;
};

// A growable in-memory stream, or a read-only view of memory owned by someone else.
class TPxMemoryStream : public TPxStream {
public:
  TPxMemoryStream() = default;
  TPxMemoryStream(const void* data, size_t size); // read-only view, not copied
  explicit TPxMemoryStream(std::vector<uint8_t> data);

  size_t Read(void* buffer, size_t count) override;
  size_t ReadAt(int64_t position, void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TPxSeekOrigin origin = soBeginning) override;
  int64_t Size() override { return int64_t(fSize); }
  void Truncate(int64_t size) override;
  void Reserve(int64_t size) override;

  const uint8_t* Data() const { return fView ? fView : fData.data(); }
  std::vector<uint8_t>& Bytes() { return fData; } // owned data (empty for a view)

private:
  void Grow(size_t capacity);

  std::vector<uint8_t> fData;
  const uint8_t* fView = nullptr;
  size_t fSize = 0;
  size_t fPos = 0;
};

// Read-ahead wrapper: serves reads from a buffer of BufferSize bytes refilled from the input.
// With UseRelativePosition the input's position at creation is this stream's position 0.
// On destruction the input is left at this stream's position.
class TPxBufferedReadStream : public TPxStream {
public:
  TPxBufferedReadStream(TPxStream& input, size_t bufferSize = 8192,
                        bool useRelativePosition = false);
  ~TPxBufferedReadStream() override;
  TPxBufferedReadStream(const TPxBufferedReadStream&) = delete;
  TPxBufferedReadStream& operator=(const TPxBufferedReadStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override; // raises EPxException
  int64_t Seek(int64_t offset, TPxSeekOrigin origin = soBeginning) override;
  int64_t Size() override { return fSize - fOrigin; }

  // Direct access to the next buffered bytes; returns how many are available (0 at the end).
  size_t Peek(const uint8_t*& data);
  void Skip(size_t count) { Seek(int64_t(count), soCurrent); }
  // Reads one byte; -1 at the end.
  int ReadByte() {
    if (fCursor < fFilled) return fBuffer[fCursor++];
    uint8_t b;
    return Read(&b, 1) == 1 ? b : -1;
  }

private:
  void Fill(int64_t absolutePosition);

  TPxStream& fInput;
  std::vector<uint8_t> fBuffer;
  int64_t fOrigin = 0;      // absolute input position of our position 0
  int64_t fSize = 0;        // absolute size of the input
  int64_t fBufferStart = 0; // absolute input position of fBuffer[0]
  size_t fFilled = 0;
  size_t fCursor = 0;
  int64_t fDirectPos = 0; // absolute position when unbuffered
};

// Write-behind wrapper: collects writes and passes them on when full, before a seek and on
// destruction (or Flush). A failed pass-through makes Write return 0 and Failed() true.
class TPxBufferedWriteStream : public TPxStream {
public:
  TPxBufferedWriteStream(TPxStream& output, size_t bufferSize = 65536);
  ~TPxBufferedWriteStream() override;
  TPxBufferedWriteStream(const TPxBufferedWriteStream&) = delete;
  TPxBufferedWriteStream& operator=(const TPxBufferedWriteStream&) = delete;

  size_t Read(void* buffer, size_t count) override; // raises EPxException
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TPxSeekOrigin origin = soBeginning) override;
  int64_t Size() override;
  void Reserve(int64_t size) override { fOutput.Reserve(size); }

  bool Flush();
  bool Failed() const { return fFailed; }

private:
  TPxStream& fOutput;
  std::vector<uint8_t> fBuffer;
  size_t fUsed = 0;
  bool fFailed = false;
};

} // namespace pixkit
