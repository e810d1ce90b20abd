/*
 * Links a viewer to the processor that edits its image: the viewer owns an editor holding both the
 * processor and the host that answers it from the viewer's state.
 */
#include "pixviewhost.h"

const pixkit::TPxMask* TPixViewHost::SelectionMask() const {
  return fView.Selected() ? &fView.SelectionMask() : nullptr;
}

pixkit::TColor TPixViewHost::BackgroundColor() const {
  const QColor c = fView.BackgroundColor();
  return pixkit::TColor(c.red()) | pixkit::TColor(c.green()) << 8 | pixkit::TColor(c.blue()) << 16;
}

// fHost is declared before fProc, so it already exists when the processor receives its address.
TPixViewEditor::TPixViewEditor(TPixView& View) : fHost(View), fProc(&View.PxBitmap(), &fHost) {}

pixkit::TPixProc& AttachPixViewEditor(TPixView& View) {
  auto editor = std::make_unique<TPixViewEditor>(View);
  pixkit::TPixProc& proc = editor->Proc();
  View.AttachProc(std::move(editor));
  return proc;
}

pixkit::TPixProc* PixViewProc(TPixView& View) {
  auto* editor = dynamic_cast<TPixViewEditor*>(View.Proc());
  return editor ? &editor->Proc() : nullptr;
}
