// The editing object of a TPixView: a TPixProc working on the viewer's image, which reaches the
// viewer (selection, background, resolution, repaint) through TPixViewHost.
#pragma once

#include <memory>

#include "pixview.h"
#include "proc/pixproc.h"

// TPxViewerHost over a TPixView.
class TPixViewHost : public pixkit::TPxViewerHost {
public:
  explicit TPixViewHost(TPixView& View) : fView(View) {}

  bool Selected() const override { return fView.Selected(); }
  const pixkit::TPxMask* SelectionMask() const override;
  void Deselect() override { fView.Deselect(); }
  pixkit::TColor BackgroundColor() const override;
  int DpiX() const override { return fView.IOParams().DpiX; }
  int DpiY() const override { return fView.IOParams().DpiY; }
  bool AlphaShown() const override { return fView.EnableAlphaChannel(); }
  void ImageChanged() override { fView.Update(); }

private:
  TPixView& fView;
};

// The processor a viewer owns once it is attached with AttachPixViewEditor.
class TPixViewEditor : public TPixViewProc {
public:
  explicit TPixViewEditor(TPixView& View);

  pixkit::TPixProc& Proc() { return fProc; }

  int UndoCount() const override { return fProc.UndoCount(); }
  void SetUndoLimit(int Limit) override { fProc.SetUndoLimit(Limit); }
  void SetAutoUndo(bool Value) override { fProc.AutoUndo = Value; }

private:
  TPixViewHost fHost;
  pixkit::TPixProc fProc;
};

// Gives View its editing object and returns the processor.
pixkit::TPixProc& AttachPixViewEditor(TPixView& View);
// The processor attached with AttachPixViewEditor; null when the viewer has another editing
// object or none.
pixkit::TPixProc* PixViewProc(TPixView& View);
