// TPixIO::CaptureFromScreen: works out the screen area of the requested source, has the screen
// host copy it into a 24-bit buffer, draws the arrow cursor in and hands the buffer to the image.
// Every area is in screen coordinates, so the cursor lands at its true place for every source.
#include <algorithm>
#include <string>

#include "host/pxscreen.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

TPxScreenHost* gScreenHost = nullptr;

bool IsSpecifiedWindowSource(TPxCSSource Source) {
  return Source == pxcsSpecifiedWindow || Source == pxcsSpecifiedWindowClient ||
         Source == pxcsSpecifiedWindow2;
}

bool IsWindowSource(TPxCSSource Source) {
  return IsSpecifiedWindowSource(Source) || Source == pxcsForegroundWindow ||
         Source == pxcsForegroundWindowClient || Source == pxcsForegroundWindow2;
}

// The part of a window that a window source copies.
TPxScreenRect WindowPart(const TPxWindowGeometry& Geometry, TPxCSSource Source) {
  TPxScreenRect area = Geometry.Window;
  int bx = Geometry.BorderX, by = Geometry.BorderY;
  switch (Source) {
  case pxcsForegroundWindowClient:
  case pxcsSpecifiedWindowClient:
    return Geometry.Client;
  case pxcsForegroundWindow2:
  case pxcsSpecifiedWindow2:
    area.Left += bx;
    area.Width -= 2 * bx;
    if (Geometry.Maximized) {
      area.Top += by;
      area.Height -= 2 * by;
    } else {
      area.Height -= by;
    }
    return area;
  default:
    // A maximised window's frame borders lie off the monitor: leave them out on all four sides.
    if (Geometry.Maximized) {
      area.Left += bx;
      area.Top += by;
      area.Width -= 2 * bx;
      area.Height -= 2 * by;
    }
    return area;
  }
}

// The screen area of a window source; an empty string or the reason it cannot be captured.
std::string WindowArea(TPxScreenHost& Host, TPxCSSource Source, TPxWindowHandle Window,
                       TPxScreenRect& Area) {
  if (!IsSpecifiedWindowSource(Source)) {
    Window = Host.ForegroundWindow();
    if (!Window) return "There is no foreground window to capture.";
  } else if (!Window) {
    return "No window was given to capture.";
  }
  TPxWindowGeometry geometry;
  if (!Host.WindowGeometry(Window, geometry)) return "The window to capture no longer exists.";
  if (!geometry.Visible) return "The window to capture is minimised or hidden.";
  Area = WindowPart(geometry, Source);
  if (Area.IsEmpty()) return "The window to capture has no visible area.";
  return {};
}

// The screen area of any source; an empty string or the reason it cannot be captured.
std::string SourceArea(TPxScreenHost& Host, TPxCSSource Source, TPxWindowHandle Window,
                       TPxScreenRect& Area) {
  if (IsWindowSource(Source)) return WindowArea(Host, Source, Window, Area);
  switch (Source) {
  case pxcsScreen:
    Area = Host.VirtualScreen();
    break;
  case pxcsPrimary:
    Area = Host.PrimaryMonitor();
    break;
  case pxcsSpecifiedMonitor: {
    std::vector<TPxScreenRect> monitors = Host.Monitors();
    if (Window >= monitors.size())
      return "There is no monitor number " + std::to_string(Window) + " to capture.";
    Area = monitors[size_t(Window)];
    break;
  }
  default:
    return "Unknown capture source " + std::to_string(int(Source)) + ".";
  }
  if (Area.IsEmpty()) return "The screen has no area to capture.";
  return {};
}

// Premultiplied "over": Colour is one channel of the image, Source the cursor's.
uint8_t Over(uint8_t Colour, uint32_t Source, uint32_t Alpha) {
  return uint8_t(Source + (Colour * (255 - Alpha) + 127) / 255);
}

// Draws Cursor with its top-left corner at (X, Y) of Image (px24RGB), clipped to the image.
void DrawCursor(TPxBitmap& Image, const TPxCursorImage& Cursor, int X, int Y) {
  int x0 = std::max(0, -X), x1 = std::min(Cursor.Width, Image.Width() - X);
  int y0 = std::max(0, -Y), y1 = std::min(Cursor.Height, Image.Height() - Y);
  for (int cy = y0; cy < y1; ++cy) {
    const uint32_t* source = Cursor.Pixels.data() + size_t(cy) * size_t(Cursor.Width);
    TRGB* row = reinterpret_cast<TRGB*>(Image.Scanline(Y + cy)) + X;
    for (int cx = x0; cx < x1; ++cx) {
      uint32_t argb = source[cx], alpha = argb >> 24;
      if (alpha == 0) continue;
      TRGB& pixel = row[cx];
      pixel.r = Over(pixel.r, (argb >> 16) & 0xFF, alpha);
      pixel.g = Over(pixel.g, (argb >> 8) & 0xFF, alpha);
      pixel.b = Over(pixel.b, argb & 0xFF, alpha);
    }
  }
}

bool ValidCursor(const TPxCursorImage& Cursor) {
  return Cursor.Width > 0 && Cursor.Height > 0 &&
         Cursor.Pixels.size() >= size_t(Cursor.Width) * size_t(Cursor.Height);
}

// Draws the arrow with its hotspot at the pointer, when the host knows both.
void DrawArrowCursor(TPxScreenHost& Host, TPxBitmap& Shot, const TPxScreenRect& Area) {
  int x, y;
  TPxCursorImage arrow;
  if (!Host.CursorPos(x, y) || !Host.ArrowCursor(arrow) || !ValidCursor(arrow)) return;
  DrawCursor(Shot, arrow, x - Area.Left - arrow.HotX, y - Area.Top - arrow.HotY);
}

// Captures Source into Shot; an empty string or the reason it failed.
std::string CaptureInto(TPxScreenHost* Host, TPxCSSource Source, int MouseCursor,
                        TPxWindowHandle Window, TPxBitmap& Shot) {
  if (!Host) return "Screen capture is not available: no screen is connected to this program.";
  std::string reason;
  if (!Host->Connect(reason)) return reason;
  TPxScreenRect area;
  reason = SourceArea(*Host, Source, Window, area);
  if (!reason.empty()) return reason;
  if (!Shot.Allocate(area.Width, area.Height, px24RGB))
    return "There is not enough memory for a capture of " + std::to_string(area.Width) + " x " +
           std::to_string(area.Height) + " pixels.";
  if (!Host->GrabArea(area, Shot, reason)) return reason;
  if (MouseCursor != -1) DrawArrowCursor(*Host, Shot, area);
  return {};
}

} // namespace

TPxScreenHost* PxScreenHost() {
  return gScreenHost;
}

void PxSetScreenHost(TPxScreenHost* Host) {
  gScreenHost = Host;
}

bool TPixIO::CaptureFromScreen(TPxCSSource Source, int MouseCursor, TPxWindowHandle Window) {
  CheckBitmap(false);
  fAborting = false;
  fFailure.Clear();
  fCaptureFailure.clear();
  StartWork(pxwkCapture);
  TPxBitmap shot;
  fCaptureFailure = CaptureInto(gScreenHost, Source, MouseCursor, Window, shot);
  if (fCaptureFailure.empty()) {
    shot.SwitchTo(*fPxBitmap);
    int dpiX = 0, dpiY = 0;
    gScreenHost->ScreenDpi(dpiX, dpiY);
    TIOParams& params = Params();
    params.DpiX = dpiX > 0 ? dpiX : PxGlobals().SystemDPIX;
    params.DpiY = dpiY > 0 ? dpiY : PxGlobals().SystemDPIY;
  } else {
    fAborting = true;
    fFailure.Set(pxfUnsupported, fCaptureFailure); // the screen could not be read
  }
  EndWork();
  return !fAborting;
}

} // namespace pixkit
