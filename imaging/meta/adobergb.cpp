// The Adobe RGB (1998) ICC profile. Colorants are the primaries' XYZ for the D65 white, adapted
// to the D50 profile connection space with the Bradford transform, as ICC version 2 display
// profiles store them; the white point tag keeps the actual D65 white.
#include "meta/adobergb.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "base/pxbytes.h"

namespace pixkit {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Chromaticities of the colour space (x, y) and its encoding gamma, 2 + 51/256.
constexpr double kPrimaries[3][2] = {{0.6400, 0.3300}, {0.2100, 0.7100}, {0.1500, 0.0600}};
constexpr double kWhite[2] = {0.3127, 0.3290};
constexpr uint16_t kGammaU8Fixed8 = 563;
// The ICC profile connection space illuminant (D50), as the header stores it.
constexpr Vec3 kD50 = {0.9642, 1.0, 0.8249};

constexpr const char kDescription[] = "Adobe RGB (1998)";
constexpr const char kCopyright[] =
    "No copyright, use freely. Adobe RGB (1998) made by Pixkit from the published primaries, "
    "white and gamma.";

Vec3 XyToXYZ(double x, double y) {
  return {x / y, 1.0, (1.0 - x - y) / y};
}

Vec3 Mul(const Mat3& m, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

Mat3 Mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Mat3 Inverse(const Mat3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat3 r{};
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// Columns: the XYZ of full red, green and blue under the D50 connection space.
Mat3 AdaptedColorants() {
  Mat3 primaries{};
  for (int c = 0; c < 3; ++c) {
    const Vec3 p = XyToXYZ(kPrimaries[c][0], kPrimaries[c][1]);
    for (int i = 0; i < 3; ++i) primaries[i][c] = p[i];
  }
  const Vec3 white = XyToXYZ(kWhite[0], kWhite[1]);
  const Vec3 scale = Mul(Inverse(primaries), white); // each primary's share of the white
  Mat3 rgbToXYZ{};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) rgbToXYZ[i][c] = primaries[i][c] * scale[c];

  const Mat3 bradford = {
      {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vec3 from = Mul(bradford, white), to = Mul(bradford, kD50);
  Mat3 gain{};
  for (int i = 0; i < 3; ++i) gain[i][i] = to[i] / from[i];
  return Mul(Mul(Inverse(bradford), Mul(gain, bradford)), rgbToXYZ);
}

void AppendS15Fixed16(std::vector<uint8_t>& out, double v) {
  Append32(out, uint32_t(int32_t(std::lround(v * 65536.0))), true);
}

void AppendSignature(std::vector<uint8_t>& out, const char (&sig)[5]) {
  out.insert(out.end(), sig, sig + 4);
}

std::vector<uint8_t> XYZTag(const Vec3& v) {
  std::vector<uint8_t> t;
  AppendSignature(t, "XYZ ");
  Append32(t, 0, true);
  for (double c : v) AppendS15Fixed16(t, c);
  return t;
}

std::vector<uint8_t> TextTag(const char* text) {
  std::vector<uint8_t> t;
  AppendSignature(t, "text");
  Append32(t, 0, true);
  t.insert(t.end(), text, text + std::strlen(text) + 1);
  return t;
}

// textDescriptionType: the ASCII name, an empty Unicode name and an empty ScriptCode name.
std::vector<uint8_t> DescriptionTag(const char* text) {
  std::vector<uint8_t> t;
  AppendSignature(t, "desc");
  Append32(t, 0, true);
  const uint32_t length = uint32_t(std::strlen(text) + 1);
  Append32(t, length, true);
  t.insert(t.end(), text, text + length);
  Append32(t, 0, true); // Unicode language code
  Append32(t, 0, true); // Unicode count
  Append16(t, 0, true); // ScriptCode code
  t.push_back(0);       // ScriptCode count
  t.insert(t.end(), 67, 0);
  return t;
}

std::vector<uint8_t> GammaCurveTag() {
  std::vector<uint8_t> t;
  AppendSignature(t, "curv");
  Append32(t, 0, true);
  Append32(t, 1, true); // one entry: a pure gamma
  Append16(t, kGammaU8Fixed8, true);
  return t;
}

void AppendHeader(std::vector<uint8_t>& out) {
  Append32(out, 0, true); // size, filled in at the end
  Append32(out, 0, true); // preferred CMM: none
  Append32(out, 0x02100000, true);
  AppendSignature(out, "mntr");
  AppendSignature(out, "RGB ");
  AppendSignature(out, "XYZ ");
  for (uint16_t v : {2000, 1, 1, 0, 0, 0}) Append16(out, v, true); // creation date
  AppendSignature(out, "acsp");
  out.resize(64, 0);      // platform, flags, device manufacturer, model and attributes
  Append32(out, 0, true); // perceptual rendering intent
  for (double c : kD50) AppendS15Fixed16(out, c);
  out.resize(128, 0); // creator and reserved bytes
}

std::vector<uint8_t> BuildProfile() {
  const Mat3 colorants = AdaptedColorants();
  auto column = [&](int c) { return Vec3{colorants[0][c], colorants[1][c], colorants[2][c]}; };
  struct Tag {
    const char* signature;
    int data; // index into blocks
  };
  const std::vector<std::vector<uint8_t>> blocks = {DescriptionTag(kDescription),
                                                    TextTag(kCopyright),
                                                    GammaCurveTag(),
                                                    XYZTag(XyToXYZ(kWhite[0], kWhite[1])),
                                                    XYZTag(column(0)),
                                                    XYZTag(column(1)),
                                                    XYZTag(column(2))};
  const Tag tags[] = {{"desc", 0}, {"cprt", 1}, {"wtpt", 3}, {"rXYZ", 4}, {"gXYZ", 5},
                      {"bXYZ", 6}, {"rTRC", 2}, {"gTRC", 2}, {"bTRC", 2}};
  constexpr size_t kTagCount = sizeof(tags) / sizeof(tags[0]);

  std::vector<uint8_t> out;
  AppendHeader(out);
  // The three curves share one block; every block starts at a multiple of four.
  std::vector<uint32_t> offsets;
  uint32_t at = uint32_t(out.size() + 4 + 12 * kTagCount);
  for (const auto& b : blocks) {
    offsets.push_back(at);
    at += uint32_t((b.size() + 3) & ~size_t(3));
  }
  Append32(out, uint32_t(kTagCount), true);
  for (const Tag& t : tags) {
    out.insert(out.end(), t.signature, t.signature + 4);
    Append32(out, offsets[size_t(t.data)], true);
    Append32(out, uint32_t(blocks[size_t(t.data)].size()), true);
  }
  for (const auto& b : blocks) {
    out.insert(out.end(), b.begin(), b.end());
    out.resize((out.size() + 3) & ~size_t(3), 0);
  }
  PutBE32(out.data(), uint32_t(out.size()));
  return out;
}

} // namespace

const std::vector<uint8_t>& PxAdobeRgb1998Profile() {
  static const std::vector<uint8_t> profile = BuildProfile();
  return profile;
}

} // namespace pixkit
