// Quiverbook: the ordered in-memory list of frames that the user has gathered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/pxbitmaps.h"

namespace pixkit {

// One frame: its pixels and the file (or default name) it came from.
struct QuiverbookItem {
  std::unique_ptr<TPxBitmap> image;
  std::string filename;
};

// Owns every image appended to it until the entry is removed or the list is cleared.
// Indices are 0-based and dense; an index outside 0..ImageCount()-1 raises EListError
// before anything changes.
class Quiverbook {
public:
  Quiverbook() = default;
  ~Quiverbook() { Clear(); }
  Quiverbook(const Quiverbook&) = delete;
  Quiverbook& operator=(const Quiverbook&) = delete;

  // Frees every image, then empties the list.
  void Clear();
  // A null image raises EPxException("Invalid bitmap") in AppendImageRef and SetImage.
  // Takes ownership of image and returns the new entry's index (the previous count).
  int AppendImageRef(std::unique_ptr<TPxBitmap> image, const std::string& filename);
  // Frees the entry's image; later entries move down by one.
  void Remove(int imageIndex);
  // Moves entry From to index To (both 0..ImageCount()-1); the entries between shift by one.
  void Move(int From, int To);

  int ImageCount() const { return int(m_images.size()); }

  // The entry's image, still owned by the list.
  TPxBitmap& GetImage(int idx);
  const TPxBitmap& GetImage(int idx) const;
  // Frees the entry's current image and stores value instead. Passing back the image the
  // entry already holds leaves it in place.
  void SetImage(int idx, std::unique_ptr<TPxBitmap> value);

  const std::string& GetFilename(int idx) const;
  void SetFilename(int idx, const std::string& value);

private:
  void CheckIndex(int idx) const;
  static void CheckImage(const TPxBitmap* image);

  std::vector<QuiverbookItem> m_images;
};

} // namespace pixkit
