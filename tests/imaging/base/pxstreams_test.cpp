/*
 * Drives the buffering stream wrappers and the memory stream with short byte ramps whose content
 * is known at each position. The wrappers are built over a memory stream inside an inner scope
 * where their destruction matters: leaving it passes pending writes on or puts the source position
 * back, and the checks on the inner stream come afterwards. Failures surface as short counts,
 * clamped positions or EPxException.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "base/pxstreams.h"
#include "model/pxtypes.h"

using namespace pixkit;

namespace {

// Values wrap after 255, so element i holds i mod 256; position 500 therefore reads as 244.
std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(0));
  return v;
}

TEST(BufferedReadStream, ReadsAcrossRefillsAndSeeks) {
  auto data = Ramp(1000);
  TPxMemoryStream mem(data.data(), data.size());
  TPxBufferedReadStream in(mem, 64);
  std::vector<uint8_t> out(1000);
  ASSERT_EQ(in.Read(out.data(), 10), 10u);
  ASSERT_EQ(in.Read(out.data() + 10, 990), 990u);
  EXPECT_EQ(out, data);
  EXPECT_EQ(in.Read(out.data(), 1), 0u) << "read past the end";
  EXPECT_EQ(in.Seek(500), 500);
  EXPECT_EQ(in.ReadByte(), int(uint8_t(500)));
  EXPECT_EQ(in.Seek(-10), 0) << "before the origin clamps to it";
  EXPECT_EQ(in.Seek(5000), 1000) << "past the end clamps to the end";
}

TEST(BufferedReadStream, RelativePositionsAndInputLeftAtOurPosition) {
  auto data = Ramp(300);
  TPxMemoryStream mem(data.data(), data.size());
  mem.Seek(100);
  {
    TPxBufferedReadStream in(mem, 16, true);
    EXPECT_EQ(in.Size(), 200);
    EXPECT_EQ(in.ReadByte(), 100);
    // Positions count from where the source stood at construction, so 50 here is byte 150 of mem.
    in.Seek(50);
    EXPECT_EQ(in.ReadByte(), 150);
  }
  EXPECT_EQ(mem.Position(), 151);
}

TEST(BufferedReadStream, UnbufferedAndWriteRefused) {
  auto data = Ramp(20);
  TPxMemoryStream mem(data.data(), data.size());
  TPxBufferedReadStream in(mem, 0);
  uint8_t b[4];
  ASSERT_EQ(in.Read(b, 4), 4u);
  EXPECT_EQ(b[3], 3);
  EXPECT_THROW(in.Write(b, 1), EPxException);
}

TEST(BufferedWriteStream, PassesBytesOnWhenFullOnSeekAndAtEnd) {
  TPxMemoryStream mem;
  {
    TPxBufferedWriteStream out(mem, 8);
    auto data = Ramp(20);
    for (uint8_t v : data) out.WriteLE<uint8_t>(v);
    EXPECT_EQ(out.Position(), 20);
    // Rewinding overwrites the first two of the 20 bytes, low byte first (EF, BE), and leaves the
    // size at 20.
    out.Seek(0);
    out.WriteLE<uint16_t>(0xBEEF);
    uint8_t b;
    EXPECT_THROW(out.Read(&b, 1), EPxException);
  }
  ASSERT_EQ(mem.Size(), 20);
  EXPECT_EQ(mem.Data()[0], 0xEF);
  EXPECT_EQ(mem.Data()[1], 0xBE);
  EXPECT_EQ(mem.Data()[19], 19);
}

// Reserving takes room without changing what the stream holds; writes then land in that room
// (no move), through a buffered writer too. A view and nonsense sizes are left alone.
TEST(MemoryStream, ReserveTakesRoomButNoBytes) {
  TPxMemoryStream mem;
  mem.WriteLE<uint16_t>(0x0201);
  {
    TPxBufferedWriteStream out(mem, 8);
    out.Reserve(int64_t(6) << 20);
  }
  EXPECT_EQ(mem.Size(), 2);
  EXPECT_GE(mem.Bytes().capacity(), size_t(6) << 20);
  const uint8_t* room = mem.Bytes().data();
  // 5 MiB plus the two bytes already held stay below the 6 MiB reserved, so the buffer address
  // must not change.
  const auto data = Ramp(5 << 20);
  ASSERT_TRUE(mem.WriteExact(data.data(), data.size()));
  EXPECT_EQ(mem.Bytes().data(), room);
  ASSERT_EQ(mem.Size(), 2 + int64_t(data.size()));
  EXPECT_EQ(mem.Data()[0], 1);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), mem.Data() + 2));
  mem.Reserve(-1);
  mem.Reserve(INT64_MAX);
  EXPECT_EQ(mem.Size(), 2 + int64_t(data.size()));

  const uint8_t bytes[3] = {7, 8, 9};
  TPxMemoryStream view(bytes, sizeof bytes);
  view.Reserve(1 << 20);
  EXPECT_EQ(view.Size(), 3);
  EXPECT_EQ(view.Data(), bytes);
}

TEST(MemoryStream, EndianHelpers) {
  TPxMemoryStream mem;
  mem.WriteBE<uint32_t>(0x01020304);
  mem.WriteLE<uint32_t>(0x01020304);
  mem.Seek(0);
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(mem.ReadLE(a));
  ASSERT_TRUE(mem.ReadBE(b));
  // The big-endian write stored 01 02 03 04; read low byte first, that is 0x04030201. The second
  // value goes the opposite way and gives the same number.
  EXPECT_EQ(a, 0x04030201u);
  EXPECT_EQ(b, 0x04030201u);
  EXPECT_FALSE(mem.ReadLE(a));
}

} // namespace
