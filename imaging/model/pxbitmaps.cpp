// Temporary stubs so the API links; replaced by the real implementation.
#include "model/pxbitmaps.h"

#if __has_include("model/tioparams.h")
#include "model/tioparams.h"
#else
namespace pixkit {
class TIOParams {};
} // namespace pixkit
#endif

namespace pixkit {

struct TPxBitmap::TStorage {};

int PxBitCount(TPxPixelFormat) {
  return 0;
}
int PxChannelCount(TPxPixelFormat) {
  return 0;
}
int64_t PxRowLen(int64_t, int, int) {
  return -1;
}
bool PxImageSizeAcceptable(int, int, TPxPixelFormat) {
  return false;
}
static int64_t gMaxBlock = INT64_MAX;
void PxSetMaxContiguousBlock(int64_t b) {
  gMaxBlock = b;
}
int64_t PxMaxContiguousBlock() {
  return gMaxBlock;
}

TPxFileBuffer::~TPxFileBuffer() {}
void TPxFileBuffer::Create(int64_t, const std::filesystem::path&) {}
void TPxFileBuffer::Close() {}
std::filesystem::path TPxFileBuffer::TempFolder() {
  return {};
}
std::string TPxFileBuffer::RandomName() {
  return {};
}

TPxBitmap::TPxBitmap() {}
TPxBitmap::TPxBitmap(int, int, TPxPixelFormat, double, int) {}
TPxBitmap::TPxBitmap(const TPxBitmap&) {}
TPxBitmap::TPxBitmap(const TPxBitmap&, int, int, int, int) {}
TPxBitmap::TPxBitmap(const std::filesystem::path&, TIOParams*) {}
TPxBitmap::TPxBitmap(const void*, int64_t, TIOFileType) {}
TPxBitmap& TPxBitmap::operator=(const TPxBitmap&) {
  return *this;
}
TPxBitmap::~TPxBitmap() {}
std::unique_ptr<TPxBitmap> TPxBitmap::CreateAsAlphaChannel(int, int, TPxLocation) {
  return {};
}
bool TPxBitmap::Allocate(int, int, TPxPixelFormat, double, int) {
  return false;
}
bool TPxBitmap::AllocateColor(int, int, TColor, int) {
  return false;
}
void TPxBitmap::FreeImage(bool) {}
void TPxBitmap::SwitchTo(TPxBitmap&) {}
void TPxBitmap::SetWidth(int) {}
void TPxBitmap::SetHeight(int) {}
void TPxBitmap::SetPixelFormat(TPxPixelFormat) {}
void TPxBitmap::SetBitAlignment(int) {}
void TPxBitmap::SetOrigin(TPxBitmapOrigin) {}
void TPxBitmap::SetLocation(TPxLocation) {}
uint8_t* TPxBitmap::GetSegment(int, int, int) {
  return nullptr;
}
TRGB TPxBitmap::GetPixels(int, int) const {
  return {};
}
void TPxBitmap::SetPixels(int, int, TRGB) {}
uint8_t TPxBitmap::GetAlpha(int, int) const {
  return 255;
}
void TPxBitmap::SetAlpha(int, int, uint8_t) {}
TRGB TPxBitmap::GetPalette(int) const {
  return {};
}
void TPxBitmap::SetPalette(int, TRGB) {}
void TPxBitmap::SetPaletteUsed(int) {}
void TPxBitmap::CopyPaletteTo(TPxBitmap&) const {}
TPxBitmap* TPxBitmap::AlphaChannel() {
  return nullptr;
}
bool TPxBitmap::HasAlphaChannel(bool) {
  return false;
}
void TPxBitmap::RemoveAlphaChannel(bool, TColor) {}
void TPxBitmap::ReplaceAlphaChannel(std::unique_ptr<TPxBitmap>) {}
std::unique_ptr<TPxBitmap> TPxBitmap::DetachAlphaChannel(bool) {
  return {};
}
TPxAlphaLocation TPxBitmap::AlphaLocation() {
  return fAlphaLocation;
}
void TPxBitmap::SetAlphaLocation(TPxAlphaLocation) {}
void TPxBitmap::SynchronizeRGBA(bool, bool) {}
void TPxBitmap::SyncAlphaChannel(bool, bool) {}
bool TPxBitmap::SyncFull() {
  return false;
}
void TPxBitmap::AlphaFill(double, bool) {}
void TPxBitmap::Fill(double) {}
void TPxBitmap::FillRect(int, int, int, int, double) {}
bool TPxBitmap::AssignEx(const TPxBitmap&, bool) {
  return false;
}
bool TPxBitmap::AssignImage(const TPxBitmap&) {
  return false;
}
void TPxBitmap::CopyRectTo(TPxBitmap&, int, int, int, int, int, int, bool) const {}
void TPxBitmap::Crop(int, int, int, int, TColor) {}
void TPxBitmap::Resize(int, int, double, int, TPxHAlign, TPxVAlign) {}
bool TPxBitmap::IsGrayScale(int) const {
  return true;
}
bool TPxBitmap::IsBlank() const {
  return true;
}
bool TPxBitmap::IsAllBlack() const {
  return true;
}
void TPxBitmap::CopyFromTPxMask(const TPxMask*) {}
void TPxBitmap::Changed() {}
TIOParams& TPxBitmap::Params() {
  if (!fIOParams) fIOParams = std::make_unique<TIOParams>();
  return *fIOParams;
}
bool TPxBitmap::Read(const std::filesystem::path&, TIOParams*, bool) {
  return false;
}
bool TPxBitmap::Read(TPxStream&, TIOFileType, TIOParams*) {
  return false;
}
bool TPxBitmap::Read(const void*, int64_t, TIOFileType, TIOParams*) {
  return false;
}
bool TPxBitmap::LoadFromFile(const std::filesystem::path&, bool) {
  return false;
}
bool TPxBitmap::LoadFromStream(TPxStream&, TIOFileType) {
  return false;
}
bool TPxBitmap::LoadFromBuffer(const void*, int64_t, TIOFileType) {
  return false;
}
bool TPxBitmap::Write(const std::filesystem::path&, TIOParams*) {
  return false;
}
bool TPxBitmap::Write(const std::filesystem::path&, TIOFileType, TIOParams*) {
  return false;
}
bool TPxBitmap::Write(TPxStream&, TIOFileType, TIOParams*) {
  return false;
}
bool TPxBitmap::SaveToFile(const std::filesystem::path&, TIOFileType) {
  return false;
}
bool TPxBitmap::SaveToStream(TPxStream&, TIOFileType) {
  return false;
}

TPxMask::TPxMask(int, int, int) {}
bool TPxMask::Allocate(int, int, int) {
  return false;
}
void TPxMask::Clear() {}
void TPxMask::Fill(int) {}
void TPxMask::SetPixel(int, int, int) {}
int TPxMask::GetPixel(int, int) const {
  return 0;
}
void TPxMask::SyncRect() {}
bool TPxMask::SyncFull() {
  return false;
}

} // namespace pixkit
