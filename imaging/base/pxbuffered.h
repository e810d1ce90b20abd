// Buffer a stream unless it is already buffered. Codecs read through TPxBufferedReadStream;
// when the caller hands them one already (the file forms of TPixIO do), wrapping it again would
// only copy every byte twice.
//
//   TPxBufferedInput input(Stream);
//   TPxBufferedReadStream& in = *input;
#pragma once

#include <cstddef>
#include <optional>

#include "base/pxstreams.h"

namespace pixkit {

class TPxBufferedInput {
public:
  explicit TPxBufferedInput(TPxStream& Stream, size_t BufferSize = 65536) {
    fIn = dynamic_cast<TPxBufferedReadStream*>(&Stream);
    if (!fIn) fIn = &fOwn.emplace(Stream, BufferSize);
  }
  TPxBufferedInput(const TPxBufferedInput&) = delete;
  TPxBufferedInput& operator=(const TPxBufferedInput&) = delete;

  TPxBufferedReadStream& operator*() { return *fIn; }
  TPxBufferedReadStream* operator->() { return fIn; }
  // True when this object made the buffer (the stream was not buffered).
  bool OwnsBuffer() const { return fOwn.has_value(); }

private:
  std::optional<TPxBufferedReadStream> fOwn;
  TPxBufferedReadStream* fIn = nullptr;
};

} // namespace pixkit
