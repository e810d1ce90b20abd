// TPixView: the viewer widget. It shows its working image (a TPxBitmap it owns) at a zoom or
// fitted to the widget, over a solid or chessboard background, with optional alpha display, a
// rubber-band rectangle selection (kept as a TPxMask), pan/zoom mouse handling, and fade-in and
// cross-dissolve transitions.
//
// Geometry works in device pixels: at 100% one image pixel covers one physical pixel, so images
// stay sharp on high-density screens. Mouse positions arrive in logical pixels and are scaled.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

// What the mouse does on the viewer.
enum TPixMouseInteractItem : unsigned {
  miZoom = 1u << 0,   // wheel (and pinch) zooms
  miScroll = 1u << 1, // dragging pans
  miSelect = 1u << 2, // dragging draws a rectangle selection
};
using TPixMouseInteract = unsigned;

enum TPixBackgroundStyle { iebsSolid, iebsChessboard };

enum TPixTransitionEffect {
  iettNone,
  iettCrossDissolve, // the previous picture dissolves into the new one
  iettFadeIn,        // the new picture rises out of the background
};

// Pixkit's cursor numbers used by the program.
constexpr int crPixDefault = 1784; // the plain arrow
constexpr int crPixPicker = 1799;  // colour picking

// Hook through which the editing object (undo history, crop, ...) attaches to the viewer.
class TPixViewProc {
public:
  virtual ~TPixViewProc() = default;
  virtual int UndoCount() const = 0;
  virtual void SetUndoLimit(int Limit) = 0;
  virtual void SetAutoUndo(bool Value) = 0;
};

class TPixView : public QWidget {
  Q_OBJECT

public:
  explicit TPixView(QWidget* Parent = nullptr);
  ~TPixView() override;

  // ---- Working image and its I/O parameter block
  pixkit::TPxBitmap& PxBitmap() { return *fBitmap; }
  // The viewer's I/O object, attached to the working image.
  pixkit::TPixIO& IO() { return *fIO; }
  pixkit::TIOParams& IOParams() { return fIO->Params(); }
  // Call after changing the image: rebuilds the display picture (once), refits when automatic
  // fitting is on, and repaints. Deferred while updates are locked.
  void Update();
  // Empties the image, removes the selection and repaints the background.
  void Blank();
  // Shows Source's display picture at once, for a working image that is about to become a copy
  // of Source (a large copy then runs while the picture is on screen). The next Update keeps the
  // picture when the image has Source's size by then.
  void ShowPreviewOf(pixkit::TPxBitmap& Source);
  // The two halves of ShowPreviewOf: building the picture (reads Source and the alpha setting
  // only, so it may run on a worker thread) and showing it.
  QImage PreviewPictureOf(pixkit::TPxBitmap& Source) const;
  void ShowPreview(pixkit::TPxBitmap& Source, QImage Picture);

  // ---- Zoom and fit
  // Percent. 0 and negative values are kept as set but shown at the smallest zoom, 1%.
  double Zoom() const { return fZoom; }
  void SetZoom(double Percent);
  double EffectiveZoom() const;
  bool AutoFit() const { return fAutoFit; }
  void SetAutoFit(bool Value);
  // Zoom so the whole image fits the widget, enlarging small images, centred, nothing cropped.
  void Fit();
  // Top-left of the visible image area in image pixels (scroll position).
  QPointF ViewOrigin() const;
  void SetViewOrigin(QPointF ImagePoint);

  // ---- Background and alpha
  bool EnableAlphaChannel() const { return fShowAlpha; }
  void SetEnableAlphaChannel(bool Value);
  QColor BackgroundColor() const { return fBackground; }
  void SetBackgroundColor(const QColor& Value);
  TPixBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TPixBackgroundStyle Value);
  int ChessboardSize() const { return fChessSize; }
  void SetChessboardSize(int Pixels);
  Qt::BrushStyle ChessboardBrushStyle() const { return fChessBrush; }
  void SetChessboardBrushStyle(Qt::BrushStyle Value);

  // ---- Selection
  void SetSelectionColors(const QColor& Base, const QColor& Alternate);
  QColor SelectionBaseColor() const { return fSelBase; }
  QColor SelectionAltColor() const { return fSelAlt; }
  bool Selected() const { return !fSelection.isEmpty(); }
  // In image pixels; empty when nothing is selected.
  QRect SelectionRect() const { return fSelection; }
  // 1-bit mask of the image's size with the selected pixels set; empty when nothing is selected.
  const pixkit::TPxMask& SelectionMask() const { return fMask; }
  // Selects Rect (clipped to the image) and reports the change.
  void Select(const QRect& Rect);
  void Deselect();

  // ---- Mouse
  TPixMouseInteract MouseInteract() const { return fInteract; }
  void SetMouseInteract(TPixMouseInteract Value);
  bool GesturesEnabled() const { return fGestures; }
  void SetGesturesEnabled(bool Value);
  // crPixDefault or crPixPicker.
  void SetViewerCursor(int PixkitCursor);
  int ViewerCursor() const { return fCursorId; }

  // ---- Coordinates (client coordinates in logical pixels -> image pixels)
  int XScr2Bmp(int X) const;
  int YScr2Bmp(int Y) const;
  QPoint ScreenToImage(QPoint ClientPos) const {
    return {XScr2Bmp(ClientPos.x()), YScr2Bmp(ClientPos.y())};
  }
  // The client area in device pixels.
  int ClientWidthPx() const;
  int ClientHeightPx() const;

  // ---- Transitions
  // Remembers the picture shown now as the start of the next transition.
  void PrepareTransition();
  void RunTransition(TPixTransitionEffect Effect, int DurationMs);
  bool TransitionRunning() const { return fTransTimer.isActive(); }
  // Ends a running transition at once (emits transitionEnded).
  void FinishTransition();

  // ---- Update locking (nested)
  void LockUpdate();
  void UnlockUpdate();
  bool IsUpdateLocked() const { return fLock > 0; }

  // ---- Editing hook
  void AttachProc(std::unique_ptr<TPixViewProc> Proc);
  TPixViewProc* Proc() const { return fProc.get(); }
  int UndoLimit() const { return fUndoLimit; }
  void SetUndoLimit(int Limit);
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool Value);
  // Entries in the undo history (0 without an editing object).
  int UndoCount() const { return fProc ? fProc->UndoCount() : 0; }

  // Renders the current view (background, image, selection) into an image of the widget's
  // device size; used for transitions and tests.
  QImage RenderToImage();
  // How the last paint drew the image: 0 nothing, 1 full display picture, 2 reduced preview,
  // 3 visible part sampled straight from the image rows.
  int LastPaintPath() const { return fLastPath; }
  // Images above this many pixels get a reduced preview instead of a whole display picture.
  static void SetFullDisplayLimit(int64_t Pixels);
  static int64_t FullDisplayLimit();
  // Display pictures built so far (one per change of the image or its display).
  int DisplayBuilds() const { return fBuilds; }
  // The display picture as last built (the whole image, or the preview of a large one; the
  // whole image is built when a zoom of 50 % or more first needs it).
  const QImage& DisplayPicture() const { return fDisplay; }

  // ---- Keyboard: + and - zoom around the centre, 0 fits, 1 shows 100 %.
  // Scroll bars along the right and bottom edges appear when the image is larger than the view.
  QScrollBar* HorizontalScrollBar() const { return fHBar; }
  QScrollBar* VerticalScrollBar() const { return fVBar; }

signals:
  void selectionChanging();
  void selectionChanged();
  void transitionEnded();
  void zoomChanged(double Percent);
  // A mouse button went down on the viewer (client position in logical pixels).
  void viewerMousePressed(QPoint ClientPos, Qt::MouseButton Button);
  // The pointer moved over the viewer: the image pixel under it, Inside false when it is over
  // no pixel of the image (or left the viewer).
  void pointerMoved(QPoint ImagePoint, bool Inside);
  // The keyboard switched automatic fitting on (0) or off (+, -, 1).
  void autoFitChanged(bool AutoFit);

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void leaveEvent(QEvent* Event) override;
  bool event(QEvent* Event) override;

private:
  struct TLayout {
    double Scale = 1; // device pixels per image pixel
    QPointF Origin;   // device position of image pixel (0, 0)
    QRectF ImageRect; // the whole image in device pixels
  };
  TLayout Layout() const;
  void Render(QPainter& Painter, QSize DeviceSize);
  void DrawBackground(QPainter& Painter, const QRect& Area);
  void DrawImage(QPainter& Painter, const TLayout& L, QSize DeviceSize);
  void DrawSampled(QPainter& Painter, const TLayout& L, const QRect& Visible);
  void DrawSelection(QPainter& Painter, const TLayout& L);
  void EnsureDisplay();
  void InvalidateDisplay();
  static int DisplayStepFor(int Width, int Height);
  QImage BuildDisplay(pixkit::TPxBitmap& Source, int Step, QImage Reuse) const;
  const QImage& PictureForScale(double Scale, int& PixelsPerPicturePixel);
  const QImage& WholeDisplay();
  const pixkit::TPxBitmap& ShownBitmap() const {
    return fPreviewBitmap ? *fPreviewBitmap : *fBitmap;
  }
  void ClampScroll();
  void SyncScrollBars();
  void PlaceScrollBars();
  void ReportPointer(QPointF LogicalPos);
  void ZoomAround(double Percent, QPointF DevicePoint);
  QPointF DevicePos(QPointF LogicalPos) const;
  QPoint ImagePointClamped(QPointF LogicalPos) const;
  void BuildMask();
  void TransitionTick();

  std::unique_ptr<pixkit::TPxBitmap> fBitmap;
  std::unique_ptr<pixkit::TPixIO> fIO;
  std::unique_ptr<TPixViewProc> fProc;

  // Display picture: the whole image, or a reduced preview of a very large one.
  QImage fDisplay;
  int fDisplayStep = 1;
  bool fDisplayDirty = true;
  bool fWholeStale = false; // fDisplay (step 1) not yet made for the current image
  QImage fMip;        // the display picture reduced by fMipFactor, for zooms below half its size
  int fMipFactor = 0; // 0: none made for the current picture
  QSize fPreviewFor;  // size of the image ShowPreviewOf showed
  const pixkit::TPxBitmap* fPreviewBitmap = nullptr; // while ShowPreviewOf paints
  bool fSkipStalePreview = false;                    // while PrepareTransition renders
  int fShownWidth = 0, fShownHeight = 0;
  int fBuilds = 0;
  int fLastPath = 0;

  double fZoom = 100;
  bool fAutoFit = false;
  QPointF fScroll; // device offset of the view into the image when it is larger than the widget

  bool fShowAlpha = false;
  QColor fBackground = Qt::white;
  TPixBackgroundStyle fBackgroundStyle = iebsChessboard;
  int fChessSize = 8;
  Qt::BrushStyle fChessBrush = Qt::SolidPattern;

  QColor fSelBase = Qt::red, fSelAlt = Qt::white;
  QRect fSelection;
  pixkit::TPxMask fMask;
  QPoint fDragStart;       // image point where a selection drag began
  QPointF fPanStart;       // logical mouse position where a pan began
  QPointF fPanScrollStart; // scroll at that moment
  enum class TDrag { None, Select, Pan } fDrag = TDrag::None;

  TPixMouseInteract fInteract = miZoom | miScroll;
  bool fGestures = false;
  int fCursorId = crPixDefault;

  QImage fTransFrom;
  TPixTransitionEffect fTransEffect = iettNone;
  int fTransDuration = 0;
  QElapsedTimer fTransClock;
  QTimer fTransTimer;

  QScrollBar* fHBar = nullptr;
  QScrollBar* fVBar = nullptr;
  bool fSyncingBars = false;

  int fLock = 0;
  QImage fLockedView; // the view when the outermost lock began, painted while locked
  bool fPendingUpdate = false;
  int fUndoLimit = 1;
  bool fAutoUndo = true;
};
