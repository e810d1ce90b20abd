#include "model/quiverbook.h"

#include "model/pxtypes.h"

#include <algorithm>

namespace pixkit {

void Quiverbook::CheckIndex(int idx) const {
  if (idx < 0 || idx >= ImageCount()) throw EListError(idx);
}

// The list never holds an empty slot, so GetImage can always hand out a reference.
void Quiverbook::CheckImage(const TPxBitmap* image) {
  if (!image) throw EPxException("Invalid bitmap");
}

void Quiverbook::Clear() {
  // Images go from index 0 upward, as callers may rely on that order.
  for (QuiverbookItem& item : m_images) item.image.reset();
  m_images.clear();
}

int Quiverbook::AppendImageRef(std::unique_ptr<TPxBitmap> image, const std::string& filename) {
  CheckImage(image.get());
  m_images.push_back(QuiverbookItem{std::move(image), filename});
  return ImageCount() - 1;
}

void Quiverbook::Remove(int imageIndex) {
  CheckIndex(imageIndex);
  m_images.erase(m_images.begin() + imageIndex);
}

void Quiverbook::Move(int From, int To) {
  CheckIndex(From);
  CheckIndex(To);
  const auto first = m_images.begin();
  if (From < To)
    std::rotate(first + From, first + From + 1, first + To + 1);
  else if (To < From)
    std::rotate(first + To, first + From, first + From + 1);
}

TPxBitmap& Quiverbook::GetImage(int idx) {
  CheckIndex(idx);
  return *m_images[idx].image;
}

const TPxBitmap& Quiverbook::GetImage(int idx) const {
  CheckIndex(idx);
  return *m_images[idx].image;
}

void Quiverbook::SetImage(int idx, std::unique_ptr<TPxBitmap> value) {
  CheckIndex(idx);
  CheckImage(value.get());
  std::unique_ptr<TPxBitmap>& held = m_images[idx].image;
  if (value.get() == held.get()) {
    // Both pointers own the same image: drop the second owner instead of freeing it.
    (void)value.release();
    return;
  }
  held = std::move(value);
}

const std::string& Quiverbook::GetFilename(int idx) const {
  CheckIndex(idx);
  return m_images[idx].filename;
}

void Quiverbook::SetFilename(int idx, const std::string& value) {
  CheckIndex(idx);
  m_images[idx].filename = value;
}

} // namespace pixkit
