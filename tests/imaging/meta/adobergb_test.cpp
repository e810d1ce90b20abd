// The built-in Adobe RGB (1998) profile: a well-formed ICC version 2 display profile whose
// colorants, white and gamma are those published for the colour space.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "base/pxbytes.h"
#include "meta/adobergb.h"

namespace pixkit {
namespace {

// Checks the bytes from PxAdobeRgb1998Profile against the ICC layout, with no colour engine
// involved. TagTable turns the profile's tag directory into a map, and both tests go from its
// offsets to the data itself. The first test also asserts the total size and that the required
// tags lie inside it, which the second takes for granted. Numbers are big-endian, and fractions
// are signed with 16 fraction bits, so 0x00010000 is 1.0.
double S15Fixed16(const uint8_t* p) {
  return int32_t(GetBE32(p)) / 65536.0;
}

struct Tag {
  uint32_t offset, size;
};

// The tag count follows the 128-byte header, and each 12-byte entry holds a four-character
// signature, an offset from the start of the profile and a size. p must contain the whole table.
std::map<std::string, Tag> TagTable(const std::vector<uint8_t>& p) {
  std::map<std::string, Tag> tags;
  const uint32_t count = GetBE32(p.data() + 128);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = p.data() + 132 + 12 * i;
    tags[std::string(reinterpret_cast<const char*>(e), 4)] = {GetBE32(e + 4), GetBE32(e + 8)};
  }
  return tags;
}

TEST(AdobeRgbProfile, HeaderAndTagTable) {
  const std::vector<uint8_t>& p = PxAdobeRgb1998Profile();
  ASSERT_EQ(p.size(), 560u);
  EXPECT_EQ(GetBE32(p.data()), 560u);
  EXPECT_EQ(GetBE32(p.data() + 8), 0x02100000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 12), 12), "mntrRGB XYZ ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 36), 4), "acsp");
  EXPECT_NEAR(S15Fixed16(p.data() + 68), 0.9642, 1e-4); // D50
  EXPECT_NEAR(S15Fixed16(p.data() + 76), 0.8249, 1e-4);
  const auto tags = TagTable(p);
  for (const char* name :
       {"desc", "cprt", "wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"}) {
    ASSERT_TRUE(tags.count(name)) << name;
    const Tag t = tags.at(name);
    EXPECT_EQ(t.offset % 4, 0u) << name;
    // Summed in 64 bits, since a huge offset plus size could wrap in 32 bits and pass.
    EXPECT_LE(uint64_t(t.offset) + t.size, p.size()) << name;
  }
  const Tag desc = tags.at("desc");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + desc.offset + 12)),
            "Adobe RGB (1998)");
}

TEST(AdobeRgbProfile, PublishedColorantsWhiteAndGamma) {
  const std::vector<uint8_t>& p = PxAdobeRgb1998Profile();
  const auto tags = TagTable(p);
  // The colorants adapted to D50 and the D65 white, as published for Adobe RGB (1998).
  const struct {
    const char* tag;
    double x, y, z;
  } expected[] = {{"rXYZ", 0.6097, 0.3111, 0.0195},
                  {"gXYZ", 0.2053, 0.6257, 0.0609},
                  {"bXYZ", 0.1492, 0.0632, 0.7446},
                  {"wtpt", 0.9505, 1.0000, 1.0891}};
  for (const auto& e : expected) {
    const uint8_t* v = p.data() + tags.at(e.tag).offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), 4), "XYZ ") << e.tag;
    EXPECT_NEAR(S15Fixed16(v + 8), e.x, 3e-4) << e.tag;
    EXPECT_NEAR(S15Fixed16(v + 12), e.y, 3e-4) << e.tag;
    EXPECT_NEAR(S15Fixed16(v + 16), e.z, 3e-4) << e.tag;
  }
  // The colorants add up to the D50 white of the connection space.
  double sum[3] = {};
  // Skips the 8-byte type header, then reads X, Y and Z; for X this gives 0.6097 + 0.2053 + 0.1492
  // = 0.9642.
  for (const char* t : {"rXYZ", "gXYZ", "bXYZ"})
    for (int i = 0; i < 3; ++i) sum[i] += S15Fixed16(p.data() + tags.at(t).offset + 8 + 4 * i);
  EXPECT_NEAR(sum[0], 0.9642, 2e-4);
  EXPECT_NEAR(sum[1], 1.0, 2e-4);
  EXPECT_NEAR(sum[2], 0.8249, 2e-4);
  for (const char* t : {"rTRC", "gTRC", "bTRC"}) {
    const uint8_t* c = p.data() + tags.at(t).offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c), 4), "curv");
    // A count of one means the curve is a single gamma value rather than a table: 563 / 256 =
    // 2.19921875.
    EXPECT_EQ(GetBE32(c + 8), 1u);
    EXPECT_EQ(GetBE16(c + 12), 563); // 2.19921875 as u8Fixed8
  }
}

} // namespace
} // namespace pixkit
