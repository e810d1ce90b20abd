/*
 * Shows a bitmap in a widget with zoom, scrolling, a rectangular selection and timed fades. Scroll
 * position and layout are in device pixels, the selection is in image pixels, and Layout() ties
 * the two together. After the bitmap changes, Update() must be called: it marks the display
 * picture stale, and the next paint rebuilds what it needs, choosing between the whole picture, a
 * reduction and direct sampling of rows. While updates are locked, painting uses a stored picture
 * and leaves the bitmap alone. A fade needs PrepareTransition() before the image changes and
 * RunTransition() after it.
 */
#include "pixview.h"

#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pixviewrender.h"

using namespace pixkit;

namespace {
// Images up to this many pixels are converted whole for display; larger ones get a reduced
// preview for small zooms and are sampled row by row for the visible part otherwise.
int64_t gFullDisplayPixels = int64_t(8192) * 4096;
constexpr int kPreviewSide = 4096;
// In percent. It is also the floor in EffectiveZoom, so an image fitted below 1 % is laid out at 1
// % while fZoom keeps the smaller value.
constexpr double kMinZoom = 1;
// Bounds the steps made by keys, wheel and pinch; SetZoom and Fit are not held to it.
constexpr double kMaxWheelZoom = 6400;
constexpr int kTransitionTickMs = 15;
} // namespace

// The limit is shared by all views. A picture that is already built keeps its step until the
// display is invalidated.
void TPixView::SetFullDisplayLimit(int64_t Pixels) {
  gFullDisplayPixels = Pixels;
}
int64_t TPixView::FullDisplayLimit() {
  return gFullDisplayPixels;
}

TPixView::TPixView(QWidget* Parent)
    : QWidget(Parent), fBitmap(std::make_unique<TPxBitmap>()),
      fIO(std::make_unique<TPixIO>(*fBitmap)) {
  // Qt no longer erases the widget before a paint, so each paint has to cover the whole area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true); // the pointer's pixel is reported while no button is down too
  setFocusPolicy(Qt::WheelFocus);
  fHBar = new QScrollBar(Qt::Horizontal, this);
  fVBar = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {fHBar, fVBar}) {
    bar->hide();
    bar->setCursor(Qt::ArrowCursor);
    // Bars hold whole numbers. Without the flag, SyncScrollBars setting a bar would come back here
    // and round fScroll, and the horizontal bar would be read together with a vertical one not yet
    // set.
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (fSyncingBars) return;
      fScroll = QPointF(fHBar->value(), fVBar->value());
      update();
    });
  }
  fTransTimer.setInterval(kTransitionTickMs);
  connect(&fTransTimer, &QTimer::timeout, this, &TPixView::TransitionTick);
}

TPixView::~TPixView() = default;

// ---------------------------------------------------------------- image

void TPixView::Update() {
  if (fLock > 0) {
    fPendingUpdate = true;
    return;
  }
  // The selection is in image pixels, so it means nothing for an image of another size; with the
  // same size it is kept.
  if (fBitmap->Width() != fShownWidth || fBitmap->Height() != fShownHeight) {
    fSelection = QRect();
    fMask.Clear();
  }
  if (fPreviewFor.isValid() && fPreviewFor == QSize(fBitmap->Width(), fBitmap->Height())) {
    // The image became the copy that ShowPreviewOf showed: its picture is already built.
    fShownWidth = fPreviewFor.width();
    fShownHeight = fPreviewFor.height();
    fDisplayDirty = false;
  } else {
    InvalidateDisplay();
  }
  // The match counts once: the next Update must rebuild even if the size is the same.
  fPreviewFor = QSize();
  // Fit comes first because the scroll limits depend on the zoom. It does nothing for an empty
  // image, and then ClampScroll is what resets the scroll and the bars.
  if (fAutoFit) Fit();
  ClampScroll();
  update();
}

void TPixView::Blank() {
  fBitmap->Clear();
  // Deselect has to come before Update, which drops a selection without a signal when the size
  // changes.
  Deselect();
  Update();
}

// Only marks the picture; the conversion waits for the next paint. The preview match is forgotten
// too, since that picture was built with the old settings.
void TPixView::InvalidateDisplay() {
  fDisplayDirty = true;
  fPreviewFor = QSize();
}

void TPixView::EnsureDisplay() {
  const int w = fBitmap->Width(), h = fBitmap->Height();
  // Comparing the size as well catches a bitmap that was resized without a call of Update.
  if (!fDisplayDirty && w == fShownWidth && h == fShownHeight) return;
  fShownWidth = w;
  fShownHeight = h;
  fDisplayDirty = false;
  fDisplayStep = DisplayStepFor(w, h);
  fMipFactor = 0; // the reductions are stale too
  // The preview of a large image is made now; the whole picture of another waits until a zoom
  // of half its size or more needs it (at fit, a reduction straight from the rows is enough).
  fWholeStale = fDisplayStep == 1;
  if (!fWholeStale) {
    fDisplay = BuildDisplay(*fBitmap, fDisplayStep, std::move(fDisplay));
    ++fBuilds;
  }
}

// Converts the full-size picture at its first use after a change. Ask for it only at display step
// 1: at a larger step fDisplay holds the reduced preview, and that is what would come back.
const QImage& TPixView::WholeDisplay() {
  if (fWholeStale) {
    fDisplay = BuildDisplay(*fBitmap, 1, std::move(fDisplay));
    fWholeStale = false;
    ++fBuilds;
  }
  return fDisplay;
}

// Image pixels per preview pixel on each axis, 1 meaning no reduction. With the default limit,
// 20000 x 10000 pixels are 5.96 times too many, so the area asks for 3 (the root, 2.44, rounded
// up) and the longer side for 5; the step is 5 and the preview 4000 x 2000.
int TPixView::DisplayStepFor(int Width, int Height) {
  const int64_t pixels = int64_t(Width) * Height;
  if (pixels <= gFullDisplayPixels) return 1;
  // The preview stays within the limit and within kPreviewSide on its longer side.
  const int byArea = int(std::ceil(std::sqrt(double(pixels) / double(gFullDisplayPixels))));
  const int bySide = (std::max(Width, Height) + kPreviewSide - 1) / kPreviewSide;
  return std::max({2, byArea, bySide});
}

// The whole image at step 1; for a very large one the area average of Step x Step blocks.
QImage TPixView::BuildDisplay(TPxBitmap& Source, int Step, QImage Reuse) const {
  if (Source.IsEmpty()) return {};
  return Step == 1 ? pixview::ConvertToImage(Source, fShowAlpha, 1, std::move(Reuse))
                   : pixview::ReduceToImage(Source, fShowAlpha, Step, std::move(Reuse));
}

// Builds the picture without changing the view, so it can be made ahead of ShowPreview. That
// method works out the step again from the size, so the display limit must stay the same between
// the two calls.
QImage TPixView::PreviewPictureOf(TPxBitmap& Source) const {
  return BuildDisplay(Source, DisplayStepFor(Source.Width(), Source.Height()), QImage());
}

void TPixView::ShowPreviewOf(TPxBitmap& Source) {
  ShowPreview(Source, PreviewPictureOf(Source));
}

void TPixView::ShowPreview(TPxBitmap& Source, QImage Picture) {
  fDisplayStep = DisplayStepFor(Source.Width(), Source.Height());
  fDisplay = std::move(Picture);
  // fBitmap still holds the old image here; a stale mark would make the paint below convert that
  // one over the new picture.
  fWholeStale = false;
  fMipFactor = 0;
  ++fBuilds;
  fPreviewFor = QSize(Source.Width(), Source.Height());
  // Drawn as if the image were already Source, so the fit and the centring are right.
  fPreviewBitmap = &Source;
  if (fAutoFit) Fit();
  // Unlike update(), this paints before it returns, so Source is borrowed only for the length of
  // this call.
  repaint();
  fPreviewBitmap = nullptr;
}

// The picture to draw at Scale device pixels per image pixel, and its image pixels per picture
// pixel: the display picture, or below half its size one of its box-averaged reductions (by a
// power of two, built once per change of the picture).
const QImage& TPixView::PictureForScale(double Scale, int& PixelsPerPicturePixel) {
  // Doubles while the reduced picture would still be at least as large as the shown one. At scale
  // 0.2 and step 1 the products are 0.4, 0.8 and 1.6, so the factor ends at 4 and a picture pixel
  // covers 0.8 device pixels.
  int factor = 1;
  while (Scale * fDisplayStep * factor * 2 <= 1.0 && factor < (1 << 12)) factor *= 2;
  PixelsPerPicturePixel = fDisplayStep;
  if (factor == 1) return fDisplayStep == 1 ? WholeDisplay() : fDisplay;
  // Only one reduction is kept, so a zoom that needs another factor builds it anew.
  if (fMipFactor != factor || fMip.isNull()) {
    if (fWholeStale) {
      fMip = pixview::ReduceToImage(*fBitmap, fShowAlpha, factor, std::move(fMip));
      ++fBuilds;
    } else {
      fMip = pixview::ShrinkImage(fDisplay, factor);
    }
    fMipFactor = factor;
    // When no reduction could be made, the unreduced picture is used, which matches the value
    // already set above. The null fMip makes the next paint try again.
    if (fMip.isNull()) return fDisplayStep == 1 ? WholeDisplay() : fDisplay;
  }
  // With a preview step of 5 and a factor of 2, one picture pixel spans 10 image pixels.
  PixelsPerPicturePixel = fDisplayStep * factor;
  return fMip;
}

// ---------------------------------------------------------------- zoom and layout

double TPixView::EffectiveZoom() const {
  return std::max(fZoom, kMinZoom);
}

// The full widget width, including the part under a scroll bar. 801 logical pixels at a ratio of
// 1.25 give 1001.
int TPixView::ClientWidthPx() const {
  return int(std::lround(width() * devicePixelRatioF()));
}
int TPixView::ClientHeightPx() const {
  return int(std::lround(height() * devicePixelRatioF()));
}

// Each axis is placed on its own: centred if the image fits, otherwise moved by the scroll. In a
// view 1000 wide, an image 400 wide starts at 200 at 150 % (600 wide), and at -50 at 300 % (1200
// wide) with a scroll of 50.
TPixView::TLayout TPixView::Layout() const {
  TLayout l;
  l.Scale = EffectiveZoom() / 100.0;
  const TPxBitmap& shown = ShownBitmap();
  const double dw = shown.Width() * l.Scale, dh = shown.Height() * l.Scale;
  const double vw = ClientWidthPx(), vh = ClientHeightPx();
  l.Origin.setX(dw <= vw ? std::floor((vw - dw) / 2) : -fScroll.x());
  l.Origin.setY(dh <= vh ? std::floor((vh - dh) / 2) : -fScroll.y());
  l.ImageRect = QRectF(l.Origin, QSizeF(dw, dh));
  return l;
}

// Needed after a change of scroll, zoom or size. An image 4000 wide at 50 % in a view 1000 wide
// may scroll from 0 to 1000; an axis on which the image fits is forced to 0.
void TPixView::ClampScroll() {
  const double s = EffectiveZoom() / 100.0;
  const double maxX = std::max(0.0, fBitmap->Width() * s - ClientWidthPx());
  const double maxY = std::max(0.0, fBitmap->Height() * s - ClientHeightPx());
  fScroll.setX(std::clamp(fScroll.x(), 0.0, maxX));
  fScroll.setY(std::clamp(fScroll.y(), 0.0, maxY));
  SyncScrollBars();
}

// The bars show where the view is (in device pixels) and are there only in the directions in
// which the image is larger than the view.
void TPixView::SyncScrollBars() {
  if (!fHBar) return;
  const double s = EffectiveZoom() / 100.0;
  const int maxX = int(std::max(0.0, std::ceil(ShownBitmap().Width() * s - ClientWidthPx())));
  const int maxY = int(std::max(0.0, std::ceil(ShownBitmap().Height() * s - ClientHeightPx())));
  fSyncingBars = true;
  fHBar->setRange(0, maxX);
  fHBar->setPageStep(std::max(1, ClientWidthPx()));
  fHBar->setSingleStep(std::max(1, ClientWidthPx() / 20));
  fHBar->setValue(int(std::lround(fScroll.x())));
  fVBar->setRange(0, maxY);
  fVBar->setPageStep(std::max(1, ClientHeightPx()));
  fVBar->setSingleStep(std::max(1, ClientHeightPx() / 20));
  fVBar->setValue(int(std::lround(fScroll.y())));
  fSyncingBars = false;
  const bool showH = maxX > 0, showV = maxY > 0;
  // The length of each bar depends on whether the other one is there, so a change of either places
  // both again.
  if (showH != fHBar->isVisible() || showV != fVBar->isVisible()) {
    fHBar->setVisible(showH);
    fVBar->setVisible(showV);
    PlaceScrollBars();
  }
}

// With both bars shown, each stops short of the common corner. Positions are in logical pixels,
// while the bars' ranges are in device pixels.
void TPixView::PlaceScrollBars() {
  const int thickness = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int hLength = width() - (fVBar->isVisible() ? thickness : 0);
  const int vLength = height() - (fHBar->isVisible() ? thickness : 0);
  fHBar->setGeometry(0, height() - thickness, std::max(0, hLength), thickness);
  fVBar->setGeometry(width() - thickness, 0, thickness, std::max(0, vLength));
}

// Keeps the image point under DevicePoint in place. With origin -100 at 100 %, device x 300 is
// image x 400; at 200 % the scroll becomes 400 * 2 - 300 = 500, which puts it at 300 again. The
// layout must be read before fZoom changes. Near an edge, or where the image fits, ClampScroll and
// the centring win over the point.
void TPixView::ZoomAround(double Percent, QPointF DevicePoint) {
  const TLayout before = Layout();
  const QPointF imagePoint = (DevicePoint - before.Origin) / before.Scale;
  fZoom = Percent;
  const double s = EffectiveZoom() / 100.0;
  fScroll = imagePoint * s - DevicePoint;
  ClampScroll();
  update();
  emit zoomChanged(fZoom);
}

// Zooms about the middle of the view. Auto fit is left as it is, so if it is on, the next resize
// or Update fits again.
void TPixView::SetZoom(double Percent) {
  if (Percent == fZoom) return;
  ZoomAround(Percent, QPointF(ClientWidthPx() / 2.0, ClientHeightPx() / 2.0));
}

void TPixView::SetAutoFit(bool Value) {
  fAutoFit = Value;
  if (fAutoFit) Fit();
}

void TPixView::Fit() {
  const int w = ShownBitmap().Width(), h = ShownBitmap().Height();
  // Prevents a division by zero and keeps the old zoom until both the image and the view have a
  // size.
  if (w <= 0 || h <= 0 || ClientWidthPx() <= 0 || ClientHeightPx() <= 0) return;
  // The tighter axis decides: 4000 x 1000 pixels in a 1000 x 800 view give min(0.25, 0.8), so 25
  // %. Small images are enlarged in the same way.
  const double s = std::min(double(ClientWidthPx()) / w, double(ClientHeightPx()) / h);
  fZoom = s * 100.0;
  fScroll = QPointF();
  SyncScrollBars();
  update();
  emit zoomChanged(fZoom);
}

// The image position at the top left corner of the view, 0 on an axis where the image is centred.
// SetViewOrigin takes it back.
QPointF TPixView::ViewOrigin() const {
  const TLayout l = Layout();
  return QPointF(std::max(0.0, -l.Origin.x()), std::max(0.0, -l.Origin.y())) / l.Scale;
}

// Converted with the current zoom, so to restore both, set the zoom first; zooming moves the
// scroll.
void TPixView::SetViewOrigin(QPointF ImagePoint) {
  fScroll = ImagePoint * (EffectiveZoom() / 100.0);
  ClampScroll();
  update();
}

// ---------------------------------------------------------------- background and alpha

void TPixView::SetEnableAlphaChannel(bool Value) {
  if (fShowAlpha == Value) return;
  fShowAlpha = Value;
  // Transparency is part of the converted picture, so it has to be rebuilt. The background is
  // drawn anew at each paint, which is why its setters only ask for a repaint.
  InvalidateDisplay();
  update();
}

void TPixView::SetBackgroundColor(const QColor& Value) {
  fBackground = Value;
  update();
}

void TPixView::SetBackgroundStyle(TPixBackgroundStyle Value) {
  fBackgroundStyle = Value;
  update();
}

void TPixView::SetChessboardSize(int Pixels) {
  fChessSize = std::max(1, Pixels);
  update();
}

void TPixView::SetChessboardBrushStyle(Qt::BrushStyle Value) {
  fChessBrush = Value;
  update();
}

// ---------------------------------------------------------------- selection

void TPixView::SetSelectionColors(const QColor& Base, const QColor& Alternate) {
  fSelBase = Base;
  fSelAlt = Alternate;
  update();
}

// The corners may come in either order. A rectangle wholly outside the image becomes an empty
// selection, and the signal is sent in that case too.
void TPixView::Select(const QRect& Rect) {
  fSelection = Rect.normalized() & QRect(0, 0, fBitmap->Width(), fBitmap->Height());
  BuildMask();
  update();
  emit selectionChanged();
}

void TPixView::Deselect() {
  const bool had = Selected();
  fSelection = QRect();
  fMask.Clear();
  // Ends a selection drag, or the next mouse move would bring the rectangle back. A pan goes on.
  fDrag = fDrag == TDrag::Select ? TDrag::None : fDrag;
  update();
  if (had) emit selectionChanged();
}

void TPixView::BuildMask() {
  fMask.Clear();
  if (fSelection.isEmpty()) return;
  if (!fMask.Allocate(fBitmap->Width(), fBitmap->Height(), 1)) return;
  // Whole bytes are written directly; the bit order is read back from the mask itself.
  fMask.SetPixel(0, 0, 1);
  const bool msbFirst = fMask.Scanline(0)[0] == 0x80;
  fMask.Scanline(0)[0] = 0;
  const int x1 = fSelection.left(), x2 = fSelection.right();
  for (int y = fSelection.top(); y <= fSelection.bottom(); ++y) {
    uint8_t* row = fMask.Scanline(y);
    int x = x1;
    // Single pixels up to a byte boundary, then whole bytes, then the rest. For columns 5 to 20
    // these are 5 to 7, one byte for 8 to 15, and 16 to 20. If the bit order is not the expected
    // one, the last loop sets all that remains.
    for (; x <= x2 && (x & 7); ++x) fMask.SetPixel(x, y, 1);
    if (msbFirst && x + 8 <= x2 + 1) {
      const int bytes = (x2 + 1 - x) / 8;
      std::memset(row + x / 8, 0xFF, size_t(bytes));
      x += bytes * 8;
    }
    for (; x <= x2; ++x) fMask.SetPixel(x, y, 1);
  }
  // The bounds are inclusive: QRect's right and bottom are the last column and row inside it.
  fMask.X1 = x1;
  fMask.Y1 = fSelection.top();
  fMask.X2 = x2;
  fMask.Y2 = fSelection.bottom();
  fMask.Full = fSelection == QRect(0, 0, fBitmap->Width(), fBitmap->Height());
}

// ---------------------------------------------------------------- mouse

void TPixView::SetMouseInteract(TPixMouseInteract Value) {
  fInteract = Value;
  fDrag = TDrag::None;
}

void TPixView::SetGesturesEnabled(bool Value) {
  fGestures = Value;
  if (Value) {
    grabGesture(Qt::PinchGesture);
    grabGesture(Qt::PanGesture);
  } else {
    ungrabGesture(Qt::PinchGesture);
    ungrabGesture(Qt::PanGesture);
  }
}

void TPixView::SetViewerCursor(int PixkitCursor) {
  // Remembered so that the end of a pan can replace the closed hand with the cursor set here.
  fCursorId = PixkitCursor;
  setCursor(PixkitCursor == crPixPicker ? Qt::CrossCursor : Qt::ArrowCursor);
}

QPointF TPixView::DevicePos(QPointF LogicalPos) const {
  return LogicalPos * devicePixelRatioF();
}

// Rounds down rather than towards zero, so a point just left of the image does not count as column
// 0. With origin 200 and scale 2 at ratio 1, X 205 gives 2 and X 199 gives -1. The result is not
// limited to the image.
int TPixView::XScr2Bmp(int X) const {
  const TLayout l = Layout();
  return int(std::floor((X * devicePixelRatioF() - l.Origin.x()) / l.Scale));
}

int TPixView::YScr2Bmp(int Y) const {
  const TLayout l = Layout();
  return int(std::floor((Y * devicePixelRatioF() - l.Origin.y()) / l.Scale));
}

// A drag that leaves the image selects up to its border pixels. The inner max keeps the upper
// bound from falling below 0 for an empty image, which std::clamp does not allow.
QPoint TPixView::ImagePointClamped(QPointF LogicalPos) const {
  const TLayout l = Layout();
  const QPointF p = (DevicePos(LogicalPos) - l.Origin) / l.Scale;
  return QPoint(std::clamp(int(std::floor(p.x())), 0, std::max(0, fBitmap->Width() - 1)),
                std::clamp(int(std::floor(p.y())), 0, std::max(0, fBitmap->Height() - 1)));
}

void TPixView::mousePressEvent(QMouseEvent* Event) {
  emit viewerMousePressed(Event->position().toPoint(), Event->button());
  if (Event->button() != Qt::LeftButton || fBitmap->IsEmpty()) return;
  // Selecting takes precedence when both modes are set.
  if (fInteract & miSelect) {
    fDrag = TDrag::Select;
    fDragStart = ImagePointClamped(Event->position());
    // In a selection drag this serves only to tell a click from a drag at the release.
    fPanStart = Event->position();
  } else if (fInteract & miScroll) {
    fDrag = TDrag::Pan;
    fPanStart = Event->position();
    fPanScrollStart = fScroll;
    setCursor(Qt::ClosedHandCursor);
  }
}

void TPixView::ReportPointer(QPointF LogicalPos) {
  const TLayout l = Layout();
  const QPointF p = (DevicePos(LogicalPos) - l.Origin) / l.Scale;
  const QPoint pixel(int(std::floor(p.x())), int(std::floor(p.y())));
  // The pixel is sent even when it lies outside the image, where it may be negative; the flag
  // tells the two cases apart.
  emit pointerMoved(pixel, !fBitmap->IsEmpty() && pixel.x() >= 0 && pixel.y() >= 0 &&
                               pixel.x() < fBitmap->Width() && pixel.y() < fBitmap->Height());
}

void TPixView::leaveEvent(QEvent* Event) {
  QWidget::leaveEvent(Event);
  emit pointerMoved(QPoint(), false);
}

void TPixView::keyPressEvent(QKeyEvent* Event) {
  // Compared at the end, so the signal goes out only if a key really switched auto fit; SetAutoFit
  // sends none itself.
  const bool wasFitting = fAutoFit;
  const QPointF centre(ClientWidthPx() / 2.0, ClientHeightPx() / 2.0);
  switch (Event->key()) {
  case Qt::Key_Plus:
  case Qt::Key_Equal: // + without Shift on most layouts
    // Left on, auto fit would undo the new zoom at the next resize.
    fAutoFit = false;
    ZoomAround(std::clamp(EffectiveZoom() * 1.25, kMinZoom, kMaxWheelZoom), centre);
    break;
  case Qt::Key_Minus:
    fAutoFit = false;
    ZoomAround(std::clamp(EffectiveZoom() * 0.8, kMinZoom, kMaxWheelZoom), centre);
    break;
  case Qt::Key_0:
    SetAutoFit(true);
    break;
  case Qt::Key_1:
    fAutoFit = false;
    ZoomAround(100, centre);
    break;
  default:
    QWidget::keyPressEvent(Event);
    return;
  }
  Event->accept();
  if (fAutoFit != wasFitting) emit autoFitChanged(fAutoFit);
}

void TPixView::mouseMoveEvent(QMouseEvent* Event) {
  ReportPointer(Event->position());
  if (fDrag == TDrag::Select) {
    const QPoint p = ImagePointClamped(Event->position());
    // Both corner pixels belong to the rectangle, whichever way the drag goes: from (10,10) to
    // (4,12) it covers columns 4 to 10 and rows 10 to 12. The mask is not touched until the
    // release.
    fSelection = QRect(QPoint(std::min(p.x(), fDragStart.x()), std::min(p.y(), fDragStart.y())),
                       QPoint(std::max(p.x(), fDragStart.x()), std::max(p.y(), fDragStart.y())));
    update();
    emit selectionChanging();
  } else if (fDrag == TDrag::Pan) {
    // Measured from the press, not from the previous move, so what ClampScroll cuts off at an edge
    // does not add up and the image stays with the pointer on the way back.
    fScroll = fPanScrollStart - DevicePos(Event->position() - fPanStart);
    ClampScroll();
    update();
  }
}

void TPixView::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return;
  const TDrag drag = fDrag;
  // fDrag must still be Select for this call to have an effect, so it is reset afterwards.
  if (drag == TDrag::Select) mouseMoveEvent(Event); // the release point ends the rectangle
  fDrag = TDrag::None;
  if (drag == TDrag::Pan) SetViewerCursor(fCursorId);
  if (drag != TDrag::Select) return;
  // A click without a drag removes the selection.
  if ((Event->position() - fPanStart).manhattanLength() < 3) {
    fSelection = QRect();
    fMask.Clear();
    update();
    emit selectionChanged();
    return;
  }
  BuildMask();
  emit selectionChanged();
}

void TPixView::wheelEvent(QWheelEvent* Event) {
  const QPointF delta = Event->angleDelta();
  if ((fInteract & miZoom) && delta.y() != 0) {
    // The two factors are reciprocal, so a step in and a step out lead from 100 to 125 and back to
    // 100. Only the direction of the turn counts, not its size.
    const double factor = delta.y() > 0 ? 1.25 : 0.8;
    ZoomAround(std::clamp(EffectiveZoom() * factor, kMinZoom, kMaxWheelZoom),
               DevicePos(Event->position()));
  } else {
    // A usual wheel notch of 120 moves the view by 60 logical pixels, which is 120 device pixels
    // at a ratio of 2.
    fScroll -= QPointF(delta.x(), delta.y()) * devicePixelRatioF() / 2;
    ClampScroll();
    update();
  }
  Event->accept();
}

bool TPixView::event(QEvent* Event) {
  if (Event->type() != QEvent::Gesture || !fGestures) return QWidget::event(Event);
  auto* ge = static_cast<QGestureEvent*>(Event);
  if (auto* pinch = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture));
      pinch && (fInteract & miZoom)) {
    const QPointF centre = mapFromGlobal(pinch->centerPoint().toPoint());
    // scaleFactor is the change since the previous gesture event, so it is applied to the current
    // zoom.
    ZoomAround(std::clamp(EffectiveZoom() * pinch->scaleFactor(), kMinZoom, kMaxWheelZoom),
               DevicePos(centre));
  }
  if (auto* pan = static_cast<QPanGesture*>(ge->gesture(Qt::PanGesture));
      pan && (fInteract & miScroll)) {
    fScroll -= DevicePos(pan->delta());
    ClampScroll();
    update();
  }
  return true;
}

void TPixView::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (fAutoFit) Fit();
  // Decides which bars are shown; PlaceScrollBars reads that, and must run even if nothing changed
  // there, as the bars' lengths follow the widget.
  ClampScroll();
  PlaceScrollBars();
}

// ---------------------------------------------------------------- painting

void TPixView::DrawBackground(QPainter& Painter, const QRect& Area) {
  if (fBackgroundStyle == iebsSolid) {
    Painter.fillRect(Area, fBackground);
    return;
  }
  // The square's side in device pixels: 8 at a ratio of 1.5 gives 12, and so a tile of 24 x 24
  // with two shaded squares on a diagonal, repeated by the brush.
  const int n = std::max(1, int(std::lround(fChessSize * devicePixelRatioF())));
  QPixmap tile(2 * n, 2 * n);
  tile.fill(fBackground);
  {
    // This painter ends with the inner block, so the tile is finished before it becomes a brush.
    QPainter tp(&tile);
    const QBrush dark(fBackground.lightness() > 128 ? fBackground.darker(125)
                                                    : fBackground.lighter(150),
                      fChessBrush);
    tp.fillRect(n, 0, n, n, dark);
    tp.fillRect(0, n, n, n, dark);
  }
  Painter.fillRect(Area, QBrush(tile));
}

void TPixView::DrawImage(QPainter& Painter, const TLayout& L, QSize DeviceSize) {
  // Records how the image was drawn: 0 not at all, 1 from the whole picture or its reduction, 2
  // from a large image's preview, 3 sampled from the rows.
  fLastPath = 0;
  if (fBitmap->IsEmpty()) return;
  if (fSkipStalePreview && fDisplayDirty && DisplayStepFor(fBitmap->Width(), fBitmap->Height()) > 1)
    return;
  // During a preview fDisplay belongs to another bitmap, and this call could replace it with a
  // picture of fBitmap.
  if (!fPreviewBitmap) EnsureDisplay();
  const QRectF visible = L.ImageRect & QRectF(QPointF(0, 0), QSizeF(DeviceSize));
  if (visible.isEmpty()) return;
  // The visible part in image pixels: with origin -100 and scale 2, device columns 0 to 1000 show
  // 500 image columns from column 50 on.
  const QRectF source((visible.topLeft() - L.Origin) / L.Scale, visible.size() / L.Scale);
  if (fDisplayStep == 1 && L.Scale >= 1) {
    // At 100 % and above, image pixels stay sharp squares.
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    Painter.drawImage(visible, WholeDisplay(), source);
    fLastPath = 1;
  } else if (L.Scale * fDisplayStep <= 1.0 || fPreviewBitmap) {
    // Below 100 %: a box-averaged picture of at most twice the shown size, drawn smooth.
    int k = 1;
    const QImage& picture = PictureForScale(L.Scale, k);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    Painter.drawImage(visible, picture,
                      QRectF(source.topLeft() / k, source.size() / k) & QRectF(picture.rect()));
    fLastPath = fDisplayStep == 1 ? 1 : 2;
  } else {
    // Reached only for large images above the preview's own size, for a step of 5 above 20 %,
    // where the preview would have to be enlarged.
    DrawSampled(Painter, L, visible.toAlignedRect() & QRect(QPoint(0, 0), DeviceSize));
    fLastPath = 3;
  }
}

// Nearest-neighbour sampling of the visible part straight from the image rows: each image row
// that reaches the screen is converted once, only over the visible columns.
void TPixView::DrawSampled(QPainter& Painter, const TLayout& L, const QRect& Visible) {
  if (Visible.isEmpty()) return;
  const int w = fBitmap->Width(), h = fBitmap->Height();
  const pixview::TAlphaSource alpha = pixview::AlphaSourceOf(*fBitmap, fShowAlpha);
  const bool opaque = !alpha.Channel && !alpha.RGBAByte;
  QImage out(Visible.size(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return;

  std::vector<int> cols(size_t(Visible.width()));
  for (int i = 0; i < Visible.width(); ++i) {
    // Takes the centre of the device pixel: at scale 0.5 and origin 0, screen column 3 reads image
    // column 3.5 / 0.5 = 7. The clamp covers border pixels that the outward rounding of the
    // visible area added.
    const double x = (Visible.left() + i + 0.5 - L.Origin.x()) / L.Scale;
    cols[size_t(i)] = std::clamp(int(x), 0, w - 1);
  }
  // The columns never decrease, so the first and last one bound the part of the row to convert.
  const int x0 = cols.front(), span = cols.back() - x0 + 1;
  std::vector<uint32_t> row(static_cast<size_t>(span));
  int lastSource = -1;
  for (int j = 0; j < Visible.height(); ++j) {
    const double y = (Visible.top() + j + 0.5 - L.Origin.y()) / L.Scale;
    const int sy = std::clamp(int(y), 0, h - 1);
    auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(j));
    // When enlarged, neighbouring screen rows share an image row, so at scale 4 about three of
    // four are copies. lastSource starts at -1, which no row matches, so row j - 1 exists here.
    if (sy == lastSource) {
      std::memcpy(dst, out.constScanLine(j - 1), size_t(Visible.width()) * 4);
      continue;
    }
    pixview::ConvertRow(*fBitmap, alpha, sy, x0, 1, span, row.data());
    for (int i = 0; i < Visible.width(); ++i) dst[i] = row[size_t(cols[size_t(i)] - x0)];
    lastSource = sy;
  }
  Painter.drawImage(Visible.topLeft(), out);
}

void TPixView::DrawSelection(QPainter& Painter, const TLayout& L) {
  if (fSelection.isEmpty()) return;
  const QRectF r(L.Origin + QPointF(fSelection.left(), fSelection.top()) * L.Scale,
                 QSizeF(fSelection.width(), fSelection.height()) * L.Scale);
  // The half pixel puts the centre of the one-pixel pen on pixel centres, just inside the selected
  // area.
  const QRectF edge = r.adjusted(0.5, 0.5, -0.5, -0.5);
  Painter.setRenderHint(QPainter::Antialiasing, false);
  Painter.setBrush(Qt::NoBrush);
  // A solid line first, then dashes in the other colour over it; the first colour shows through
  // the gaps.
  Painter.setPen(QPen(fSelAlt, 1));
  Painter.drawRect(edge);
  QPen dashes(fSelBase, 1, Qt::CustomDashLine);
  dashes.setDashPattern({4, 4});
  Painter.setPen(dashes);
  Painter.drawRect(edge);
}

// Works in device pixels, so a painter on the widget must be scaled back by the pixel ratio first,
// as paintEvent does.
void TPixView::Render(QPainter& Painter, QSize DeviceSize) {
  const TLayout l = Layout();
  DrawBackground(Painter, QRect(QPoint(0, 0), DeviceSize));
  DrawImage(Painter, l, DeviceSize);
  DrawSelection(Painter, l);
}

QImage TPixView::RenderToImage() {
  // A QImage without width or height would be null and could not be painted on.
  QImage image(std::max(1, ClientWidthPx()), std::max(1, ClientHeightPx()),
               QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  Render(painter, image.size());
  return image;
}

void TPixView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.scale(1 / devicePixelRatioF(), 1 / devicePixelRatioF());
  const QSize size(ClientWidthPx(), ClientHeightPx());
  if (fLock > 0) { // locked: the picture of the moment of locking stays on screen
    painter.drawImage(0, 0, fLockedView);
    return;
  }
  if (!TransitionRunning()) {
    Render(painter, size);
    return;
  }
  // The part of the fade that has passed, 0.25 after 75 of 300 ms. It follows the clock, so slow
  // paints skip steps instead of stretching the fade.
  const double t =
      std::clamp(double(fTransClock.elapsed()) / std::max(1, fTransDuration), 0.0, 1.0);
  const TLayout l = Layout();
  if (fTransEffect == iettFadeIn || fTransFrom.isNull()) {
    DrawBackground(painter, QRect(QPoint(0, 0), size));
    painter.setOpacity(t);
    DrawImage(painter, l, size);
    painter.setOpacity(1);
    DrawSelection(painter, l);
  } else {
    Render(painter, size);
    // The new view is drawn in full and the old one fades out above it; drawing both half
    // transparent would let the background through midway.
    painter.setOpacity(1 - t);
    painter.drawImage(0, 0, fTransFrom);
  }
}

// ---------------------------------------------------------------- transitions

void TPixView::PrepareTransition() {
  // Must run before the image changes, as it pictures the current view. A fade still running is
  // ended first, with its signal.
  if (TransitionRunning()) FinishTransition();
  // A stale picture of a large image is not rebuilt (for a second or so) only to fade from it.
  fSkipStalePreview = true;
  fTransFrom = RenderToImage();
  fSkipStalePreview = false;
}

void TPixView::RunTransition(TPixTransitionEffect Effect, int DurationMs) {
  fTransEffect = Effect;
  fTransDuration = DurationMs;
  if (Effect == iettNone || DurationMs <= 0) {
    fTransFrom = QImage();
    update();
    // Sent even when there is nothing to animate, and before this method returns, so a listener
    // gets its end signal in both cases.
    emit transitionEnded();
    return;
  }
  fTransClock.start();
  fTransTimer.start();
  update();
}

void TPixView::FinishTransition() {
  if (!TransitionRunning()) return;
  fTransTimer.stop();
  fTransFrom = QImage();
  update();
  // Comes last, with the timer stopped and the old view released, so a slot can start the next
  // fade.
  emit transitionEnded();
}

void TPixView::TransitionTick() {
  if (fTransClock.elapsed() >= fTransDuration) {
    FinishTransition();
    return;
  }
  update();
}

// ---------------------------------------------------------------- locking and editing hook

void TPixView::LockUpdate() {
  // Locks nest; only the outermost one takes the picture.
  if (fLock++ > 0) return;
  // What is on screen now, to paint while locked: a window shown or uncovered meanwhile would
  // otherwise show nothing where the viewer is (work off the GUI thread may be changing the
  // image, so it is not drawn from while locked).
  fSkipStalePreview = true;
  fLockedView = RenderToImage();
  fSkipStalePreview = false;
}

void TPixView::UnlockUpdate() {
  if (fLock == 0) return;
  if (--fLock == 0) {
    fLockedView = QImage();
    fPendingUpdate = false;
    // Runs after the count has reached 0, since Update does nothing but take a note while locked.
    // It runs whether or not an update was asked for, so changes made during the lock are shown.
    Update();
  }
}

void TPixView::AttachProc(std::unique_ptr<TPixViewProc> Proc) {
  fProc = std::move(Proc);
  if (fProc) {
    // The view keeps both settings itself, so values set before a processor was attached still
    // reach it.
    fProc->SetUndoLimit(fUndoLimit);
    fProc->SetAutoUndo(fAutoUndo);
  }
}

void TPixView::SetUndoLimit(int Limit) {
  fUndoLimit = std::max(1, Limit);
  if (fProc) fProc->SetUndoLimit(fUndoLimit);
}

void TPixView::SetAutoUndo(bool Value) {
  fAutoUndo = Value;
  if (fProc) fProc->SetAutoUndo(Value);
}
