// The content-test view over a stream: reads inside the buffered head, past it, and at the edges.
#include <gtest/gtest.h>

#include <vector>

#include "base/pxstreams.h"
#include "formats/codec.h"

using namespace pixkit;

TEST(Probe, ReadAtHandlesEmptyHeadEdgesAndTail) {
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  TPxMemoryStream stream(data.data(), data.size());
  TPxProbe probe(stream);
  uint8_t out[16] = {};

  // A zero-byte read (a Targa image-id field of length 0) succeeds without touching the buffer.
  EXPECT_TRUE(probe.ReadAt(0, nullptr, 0));
  EXPECT_TRUE(probe.ReadAt(int64_t(data.size()), nullptr, 0));
  EXPECT_TRUE(probe.ReadAt(10, out, 4));
  EXPECT_EQ(out[0], data[10]);
  EXPECT_TRUE(probe.ReadAt(4000, out, 16));
  EXPECT_EQ(out[15], data[4015]);
  EXPECT_FALSE(probe.ReadAt(4090, out, 16));
  EXPECT_FALSE(probe.ReadAt(-1, out, 1));
}
