// What Pixkit needs from the desktop for editing: the viewer that shows an image (its selection,
// background, resolution and repaint) and the system clipboard. The desktop layer implements
// these; Pixkit never sees a widget or a toolkit type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/pxtypes.h"

namespace pixkit {

class TPxBitmap;
class TPxMask;

// Clipboard formats, as MIME types.
inline constexpr const char* kPxMimeBmp = "image/bmp";                // a BMP file
inline constexpr const char* kPxMimeRaw = "application/x-pixkit-raw"; // the raw image layout
inline constexpr const char* kPxMimePng = "image/png";

// The viewer a processor works for. Everything but the selection has a neutral default.
class TPxViewerHost {
public:
  virtual ~TPxViewerHost() = default;

  // Waits until the viewer's image can be used; false when it cannot.
  virtual bool ImageReady() { return true; }
  // The "selected" flag and the selection mask (the image's size, with its bounding box).
  virtual bool Selected() const = 0;
  virtual const TPxMask* SelectionMask() const = 0;
  virtual void Deselect() = 0;

  virtual TColor BackgroundColor() const { return 0xFFFFFF; }
  // Resolution of the viewer's I/O parameters; 0 or less: the global defaults.
  virtual int DpiX() const { return 0; }
  virtual int DpiY() const { return 0; }
  // The viewer displays the alpha channel.
  virtual bool AlphaShown() const { return false; }

  // Layers: the current one, how many there are and the image of one (null: the processor's
  // image).
  virtual int LayerIndex() const { return 0; }
  virtual int LayersCount() const { return 1; }
  virtual TPxBitmap* LayerBitmap(int Index) { return nullptr; }

  // The image changed: repaint.
  virtual void ImageChanged() {}
};

// The system clipboard as named blocks of bytes. Open and Close bracket one exchange: what is
// set between them is published together at Close.
class TPxClipboard {
public:
  virtual ~TPxClipboard() = default;

  // False when the clipboard cannot be used now.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Empties the clipboard (the pending set included).
  virtual void Clear() = 0;
  // Formats on offer, most preferred by the owner first.
  virtual std::vector<std::string> Formats() = 0;
  virtual bool HasFormat(const std::string& Mime) = 0;
  // False when the format is not on offer; Data is replaced.
  virtual bool GetData(const std::string& Mime, std::vector<uint8_t>& Data) = 0;
  // False when the block could not be placed.
  virtual bool SetData(const std::string& Mime, std::vector<uint8_t> Data) = 0;
};

// The process's clipboard, installed by the desktop layer (null until then).
TPxClipboard* PxDefaultClipboard();
void PxSetDefaultClipboard(TPxClipboard* Clipboard);

} // namespace pixkit
