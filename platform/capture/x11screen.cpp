/*
 * Answers questions about the screen, monitors, windows and pointer by asking the X server, and
 * copies screen pixels into a bitmap. Connect opens the one display connection that the other
 * methods share through fDisplay; they use it unchecked, so Connect must have succeeded first,
 * except for WindowManagerRunning, which connects by itself. Windows can vanish between two
 * requests, so requests that name one run under a TErrorTrap and a failure becomes an ordinary
 * negative result. GrabArea clips to the screen, reads an XImage and hands its rows to
 * ConvertX11Row.
 */
#include "capture/x11screen.h"

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "capture/x11pixels.h"
#include "model/pxbitmaps.h"

using namespace pixkit;

namespace {

// Turns X protocol errors into a flag while it lives: Xlib's default handler ends the process.
class TErrorTrap {
public:
  explicit TErrorTrap(Display* display) : fDisplay(display) {
    // Errors arrive asynchronously. This round trip delivers those of earlier requests to the
    // previous handler, so they are not counted against this trap.
    XSync(fDisplay, False);
    sErrors = 0;
    fPrevious = XSetErrorHandler(&TErrorTrap::Handler);
  }
  ~TErrorTrap() {
    // Errors still on their way must reach Handler before the previous handler returns, or they
    // would end the process after all.
    XSync(fDisplay, False);
    XSetErrorHandler(fPrevious);
  }
  TErrorTrap(const TErrorTrap&) = delete;
  TErrorTrap& operator=(const TErrorTrap&) = delete;

  // Makes a round trip so that errors of requests already sent have arrived before the count is
  // read. It may be called repeatedly, and the count is not reset in between.
  bool Failed() {
    XSync(fDisplay, False);
    return sErrors != 0;
  }

private:
  static int Handler(Display*, XErrorEvent*) {
    ++sErrors;
    return 0;
  }
  // Static because Xlib passes the handler no user data. A trap created while another lives would
  // zero the count of the outer one, so traps must follow each other, not nest.
  static inline int sErrors = 0;
  Display* fDisplay;
  XErrorHandler fPrevious;
};

// The 32-bit items of a window property (Atom, Window and CARDINAL lists), or none.
std::vector<unsigned long> LongProperty(Display* display, Window window, const char* name,
                                        Atom type) {
  std::vector<unsigned long> items;
  // True means "only if it exists": a name no client has interned yields None, and then no window
  // can carry such a property.
  Atom property = XInternAtom(display, name, True);
  if (property == None) return items;
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  TErrorTrap trap(display);
  // The length limit counts 32-bit units, so at most 1024 items are read. Asking for a specific
  // type makes the server return no items when the stored type differs.
  int status = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType,
                                  &format, &count, &after, &data);
  if (status == Success && !trap.Failed() && data && actualType == type && format == 32) {
    // Xlib hands out format 32 data as an array of long, even where long has 64 bits, so reading
    // it as uint32_t would be wrong there.
    const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

bool HasAtom(Display* display, const std::vector<unsigned long>& atoms, const char* name) {
  Atom atom = XInternAtom(display, name, True);
  return atom != None && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// The ancestor of Window that is a direct child of the root (Window itself when it is one).
Window TopLevel(Display* display, Window window, Window root) {
  while (window && window != root) {
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned count;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

// Xft.dpi from the resource database, 0 when not set.
int XftDpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) return 0;
  const char* key = std::strstr(resources, "Xft.dpi:");
  if (!key) return 0;
  // strtod skips the blanks after the colon and stops at the line end: "Xft.dpi:\t144" gives 144.
  // The range test below also keeps lround's result well inside an int.
  double dpi = std::strtod(key + std::strlen("Xft.dpi:"), nullptr);
  return dpi > 0 && dpi < 10000 ? int(std::lround(dpi)) : 0;
}

// A plain black-and-white arrow for systems without a cursor theme; hotspot at its tip.
const char* const kFallbackArrow[] = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ",
    "X....X      ", "X.....X     ", "X......X    ", "X.......X   ", "X........X  ",
    "X.........X ", "X......XXXXX", "X...X..X    ", "X..XX..X    ", "X.X  X..X   ",
    "XX   X..X   ", "X     X..X  ", "      X..X  ", "       XX   ",
};

// The width is taken from the first row, so all rows of the picture must have the same length.
// Pixels are ARGB: X is opaque black, a dot opaque white and a blank fully transparent.
void FallbackArrow(TPxCursorImage& Cursor) {
  Cursor.Height = int(std::size(kFallbackArrow));
  Cursor.Width = int(std::strlen(kFallbackArrow[0]));
  Cursor.HotX = Cursor.HotY = 0;
  Cursor.Pixels.clear();
  for (const char* row : kFallbackArrow)
    for (const char* c = row; *c; ++c)
      Cursor.Pixels.push_back(*c == 'X' ? 0xFF000000u : *c == '.' ? 0xFFFFFFFFu : 0u);
}

TX11PixelLayout LayoutOf(const XImage& image) {
  TX11PixelLayout layout;
  layout.BitsPerPixel = image.bits_per_pixel;
  layout.MsbFirst = image.byte_order == MSBFirst;
  layout.RedMask = uint32_t(image.red_mask);
  layout.GreenMask = uint32_t(image.green_mask);
  layout.BlueMask = uint32_t(image.blue_mask);
  return layout;
}

// Both accepted classes split a pixel into channels by masks, which is what ConvertX11Row needs.
// In the other classes a pixel is an index into a colour map.
bool IsTrueColour(Display* display) {
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  return visual->c_class == TrueColor || visual->c_class == DirectColor;
}

} // namespace

TX11Screen::TX11Screen(std::string DisplayName) : fDisplayName(std::move(DisplayName)) {}

TX11Screen::~TX11Screen() {
  if (fDisplay) XCloseDisplay(fDisplay);
}

// Can be called again at no cost once connected. After a failure fDisplay is still null, so the
// next call tries anew; Reason is written only on failure.
bool TX11Screen::Connect(std::string& Reason) {
  if (fDisplay) return true;
  const char* name = fDisplayName.empty() ? std::getenv("DISPLAY") : fDisplayName.c_str();
  if (!name || !*name) {
    Reason = "No X display is available (DISPLAY is not set), so the screen cannot be captured.";
    return false;
  }
  fDisplay = XOpenDisplay(name);
  if (!fDisplay) {
    Reason = "The X display \"" + std::string(name) +
             "\" cannot be reached, so the screen cannot be captured.";
    return false;
  }
  return true;
}

TPxScreenRect TX11Screen::VirtualScreen() {
  int screen = DefaultScreen(fDisplay);
  return {0, 0, DisplayWidth(fDisplay, screen), DisplayHeight(fDisplay, screen)};
}

std::vector<TPxScreenRect> TX11Screen::ReadMonitors(int& Primary) {
  std::vector<TPxScreenRect> monitors;
  Primary = -1;
  int event, error, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5 on the server: version 1.4 fails this test, 1.5 and 2.0 pass.
  bool randr15 = XRRQueryExtension(fDisplay, &event, &error) &&
                 XRRQueryVersion(fDisplay, &major, &minor) && (major > 1 || minor >= 5);
  if (randr15) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(fDisplay, DefaultRootWindow(fDisplay), True, &count);
    for (int i = 0; i < count; ++i) {
      monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
      if (info[i].primary && Primary < 0) Primary = i;
    }
    if (info) XRRFreeMonitors(info);
  }
  // The list is thus never empty, which PrimaryMonitor relies on when it indexes it. The whole
  // screen stands in as a single monitor.
  if (monitors.empty()) monitors.push_back(VirtualScreen());
  return monitors;
}

std::vector<TPxScreenRect> TX11Screen::Monitors() {
  int primary;
  return ReadMonitors(primary);
}

TPxScreenRect TX11Screen::PrimaryMonitor() {
  int primary;
  std::vector<TPxScreenRect> monitors = ReadMonitors(primary);
  // With no monitor flagged as primary, -1 becomes 0 and the first one is used.
  return monitors[size_t(std::max(primary, 0))];
}

// The logical resolution, as desktops and toolkits use it: Xft.dpi, else the X default of 96.
// The physical size in millimetres is often rounded or made up, so it is not used.
void TX11Screen::ScreenDpi(int& DpiX, int& DpiY) {
  int dpi = XftDpi(fDisplay);
  DpiX = DpiY = dpi > 0 ? dpi : 96;
}

TPxWindowHandle TX11Screen::ForegroundWindow() {
  Window root = DefaultRootWindow(fDisplay);
  std::vector<unsigned long> value = LongProperty(fDisplay, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!value.empty()) return value[0]; // the window manager's word, even when it is "none"

  // No window manager publishes the active window: the top-level window with the input focus.
  Window focus = 0;
  int revert;
  XGetInputFocus(fDisplay, &focus, &revert);
  // None and PointerRoot are special values rather than windows, so they must not reach the tree
  // walk.
  if (focus == None || focus == PointerRoot || focus == root) return 0;
  // The focused window may be destroyed before the next requests reach the server; the trap turns
  // that into "no window".
  TErrorTrap trap(fDisplay);
  Window top = TopLevel(fDisplay, focus, root);
  if (trap.Failed() || !top) return 0;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(fDisplay, top, &attributes) || trap.Failed()) return 0;
  // InputOnly windows have no pixels to show, so they do not count as a foreground window.
  return attributes.c_class == InputOnly ? 0 : top;
}

bool TX11Screen::WindowGeometry(TPxWindowHandle Handle, TPxWindowGeometry& Geometry) {
  Window window = Window(Handle), root = DefaultRootWindow(fDisplay), child;
  XWindowAttributes a;
  int x = 0, y = 0;
  {
    // The braces end this trap before LongProperty sets its own. Attributes give a position
    // relative to the parent, which may be a frame, so the client origin is translated to root
    // coordinates instead.
    TErrorTrap trap(fDisplay);
    bool ok = XGetWindowAttributes(fDisplay, window, &a) &&
              XTranslateCoordinates(fDisplay, window, root, 0, 0, &x, &y, &child);
    if (trap.Failed() || !ok) return false;
  }
  std::vector<unsigned long> frame =
      LongProperty(fDisplay, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // A missing property becomes four zeros, and the window then is the client area plus its X
  // border.
  frame.resize(4, 0); // left, right, top, bottom
  int left = int(frame[0]), right = int(frame[1]), top = int(frame[2]), bottom = int(frame[3]);
  int b = a.border_width;
  Geometry.Client = {x, y, a.width, a.height};
  // The translated origin lies inside the X border, so border and frame are both subtracted. A
  // client at 100,130 of 800x600 with border 0 and extents 4, 4, 24, 4 gives a window at 96,106 of
  // 808x628.
  Geometry.Window = {x - b - left, y - b - top, a.width + 2 * b + left + right,
                     a.height + 2 * b + top + bottom};
  std::vector<unsigned long> state = LongProperty(fDisplay, window, "_NET_WM_STATE", XA_ATOM);
  Geometry.Visible = a.map_state == IsViewable && !HasAtom(fDisplay, state, "_NET_WM_STATE_HIDDEN");
  // Both directions are required, so a window stretched only vertically or horizontally does not
  // count as maximized.
  Geometry.Maximized = HasAtom(fDisplay, state, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                       HasAtom(fDisplay, state, "_NET_WM_STATE_MAXIMIZED_HORZ");
  Geometry.BorderX = b + std::min(left, right);
  // Uses the bottom extent because the top one usually includes the title bar.
  Geometry.BorderY = b + bottom;
  return true;
}

bool TX11Screen::WindowManagerRunning() {
  std::string reason;
  if (!Connect(reason)) return false;
  std::vector<unsigned long> check =
      LongProperty(fDisplay, DefaultRootWindow(fDisplay), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  // The property can outlive the window manager that set it, so the window it names must also
  // still exist for the answer to be true.
  if (check.empty() || !check[0]) return false;
  TErrorTrap trap(fDisplay);
  XWindowAttributes attributes;
  return XGetWindowAttributes(fDisplay, Window(check[0]), &attributes) && !trap.Failed();
}

bool TX11Screen::CursorPos(int& X, int& Y) {
  Window rootReturn, child;
  int winX, winY;
  unsigned mask;
  // X and Y are relative to the root window. The result is false when the pointer is on another X
  // screen.
  return XQueryPointer(fDisplay, DefaultRootWindow(fDisplay), &rootReturn, &child, &X, &Y, &winX,
                       &winY, &mask);
}

bool TX11Screen::ArrowCursor(TPxCursorImage& Cursor) {
  XcursorImage* image = XcursorLibraryLoadImage("left_ptr", XcursorGetTheme(fDisplay),
                                                XcursorGetDefaultSize(fDisplay));
  // A theme may lack this cursor, so a second attempt is made without naming one.
  if (!image) image = XcursorLibraryLoadImage("left_ptr", nullptr, XcursorGetDefaultSize(fDisplay));
  // A theme file names its own size: one beyond the image limits is not worth drawing.
  if (image && !PxImageSizeAcceptable(int(std::min<XcursorDim>(image->width, INT32_MAX)),
                                      int(std::min<XcursorDim>(image->height, INT32_MAX)), px32RGB)) {
    XcursorImageDestroy(image);
    image = nullptr;
  }
  if (!image) {
    FallbackArrow(Cursor);
    return true;
  }
  Cursor.Width = int(image->width);
  Cursor.Height = int(image->height);
  Cursor.HotX = int(image->xhot);
  Cursor.HotY = int(image->yhot);
  // Rows follow each other without padding. The pixels are copied because the image is destroyed
  // right after.
  Cursor.Pixels.assign(image->pixels, image->pixels + size_t(image->width) * image->height);
  XcursorImageDestroy(image);
  return true;
}

// Target must hold at least Area's width and height at 3 bytes per pixel. An area wholly off the
// screen is no error: the bitmap is blackened and the result is true.
bool TX11Screen::GrabArea(const TPxScreenRect& Area, TPxBitmap& Target, std::string& Reason) {
  if (!IsTrueColour(fDisplay)) {
    Reason = "The screen uses a colour palette, which screen capture does not support.";
    return false;
  }
  TPxScreenRect screen = VirtualScreen();
  // XGetImage fails for a rectangle reaching beyond the root window, so only the overlap is
  // requested. On a 1920x1080 screen, an area at -10,0 of 100x50 becomes columns 0 to 89, and the
  // difference in width triggers the fill.
  int left = std::max(Area.Left, screen.Left), top = std::max(Area.Top, screen.Top);
  int right = std::min(Area.Left + Area.Width, screen.Left + screen.Width);
  int bottom = std::min(Area.Top + Area.Height, screen.Top + screen.Height);
  if (left != Area.Left || top != Area.Top || right - left != Area.Width ||
      bottom - top != Area.Height)
    Target.Fill(0); // the parts off the screen stay black
  if (right <= left || bottom <= top) return true;

  XImage* image = nullptr;
  {
    TErrorTrap trap(fDisplay);
    image = XGetImage(fDisplay, DefaultRootWindow(fDisplay), left, top, unsigned(right - left),
                      unsigned(bottom - top), AllPlanes, ZPixmap);
    if (trap.Failed() && image) {
      XDestroyImage(image);
      image = nullptr;
    }
  }
  if (!image) {
    Reason = "The screen could not be read.";
    return false;
  }
  TX11PixelLayout layout = LayoutOf(*image);
  bool supported = X11LayoutSupported(layout);
  if (supported) {
    for (int y = 0; y < image->height; ++y) {
      // Rows are stepped by bytes_per_line, not by width, since they may end in padding.
      const uint8_t* source =
          reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
      // Shifts the overlap to its place in the area: with Area.Left -10 and left 0, writing starts
      // 30 bytes into the row.
      uint8_t* row = Target.Scanline(top - Area.Top + y) + size_t(left - Area.Left) * 3;
      ConvertX11Row(source, image->width, layout, row);
    }
  } else {
    Reason = "The screen's pixel format (" + std::to_string(layout.BitsPerPixel) +
             " bits per pixel) is not supported by screen capture.";
  }
  // Reached for supported and unsupported formats alike, so the image is released in both cases.
  XDestroyImage(image);
  return supported;
}
