// TForm1: construction, layout, menus and signal wiring.
#include "Unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "picturedialogs.h"
#include "pixview.h"

namespace {
// The constructor sizes the window to this before it lays out the viewer, so the size of the first
// blank image follows from it. With the panel's 426 pixels taken off, 660 remain for the viewer,
// the margins and the spacing.
constexpr int kDesignWidth = 1086;
constexpr int kDesignHeight = 616;
constexpr int kPanelWidth = 426;
// One width per entry of fPanels, read by the same index in CreateStatusBar, so both arrays must
// keep the same length. The widths add up to 1250, more than the design width of 1086: at that
// size the panel starting at 1000 is cut and the last two, at 1100 and 1200, lie outside.
constexpr std::array<int, 9> kPanelWidths{300, 250, 125, 125, 100, 100, 100, 100, 50};
const QString kWidestDimensions = "16,000 x 10,000 pixels";

const char* const kDescription =
    "This application adds all opened and captured images to a Quiverbook.  When a TListview item "
    "is selected the TPxBitmap is obtined from the Quiverbook and is shown in the TPixView with "
    "fade-in display effect.  Multiframe ico and tif images are supported as well as all Pixkit "
    "file types.";

// Works for any widget class with a parent constructor, a text and a tool tip; it is used here for
// push buttons, tool buttons and check boxes. The parent owns the result, so callers must not
// delete it.
template <class Button>
Button* MakeButton(QWidget* parent, const char* name, const QString& text,
                   const QString& hint = {}) {
  auto* b = new Button(parent);
  b->setObjectName(name);
  b->setText(text);
  if (!hint.isEmpty()) b->setToolTip(hint);
  return b;
}

// The main half of the button emits clicked and the arrow opens the menu. setMenu does not take
// ownership, so the menu needs a parent of its own; the callers pass menus owned by the form. The
// Preferred width lets the button share its row's spare space, which a tool button's default fixed
// policy would refuse.
QToolButton* MakeSplitButton(QWidget* parent, const char* name, const QString& text,
                             const QString& hint, QMenu* menu) {
  auto* b = MakeButton<QToolButton>(parent, name, text, hint);
  b->setMenu(menu);
  b->setPopupMode(QToolButton::MenuButtonPopup);
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return b;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, bool checked,
                     const QString& hint = {}) {
  auto* c = MakeButton<QCheckBox>(parent, name, text, hint);
  // Set before ConnectSignals runs, so the initial state reaches no handler.
  c->setChecked(checked);
  return c;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

// A colour picker listing the named colours with swatches.
QComboBox* MakeColorBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName("ColorBox1");
  box->setToolTip("Alpha color");
  for (const QString& name : QColor::colorNames()) {
    QPixmap swatch(12, 12);
    swatch.fill(QColor::fromString(name));
    // The colour is stored as the item's data beside its name, so it can be read back without
    // parsing the text.
    box->addItem(QIcon(swatch), name, QColor::fromString(name));
  }
  box->setCurrentIndex(box->findText("white"));
  return box;
}
// The window icon: a stack of three picture frames.
QIcon MakeAppIcon() {
  QIcon icon;
  // The picture is drawn afresh at each size instead of being scaled, which keeps the frame edges
  // sharp in small icons.
  for (int size : {16, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates are on a 16-unit grid and s converts them to pixels. At size 48, s is 3: each
    // frame is 27 pixels wide, they start at 3, 10.5 and 18, and the last ends at 45, leaving a
    // margin of 3.
    const double s = size / 16.0;
    const QColor fills[] = {QColor(0x2e, 0x7d, 0x32), QColor(0x15, 0x65, 0xc0),
                            QColor(0xf9, 0xa8, 0x25)};
    // Drawing order is stacking order: each frame covers part of the one before it.
    for (int i = 0; i < 3; ++i) {
      const QRectF r((1 + 2.5 * i) * s, (1 + 2.5 * i) * s, 9 * s, 9 * s);
      // The outline grows with the icon but never drops below one pixel: 0.8 becomes 1 at size 16,
      // while size 64 gets 3.2.
      p.setPen(QPen(Qt::white, std::max(1.0, s * 0.8)));
      p.setBrush(fills[i]);
      p.drawRoundedRect(r, s, s);
    }
    icon.addPixmap(pm);
  }
  return icon;
}
} // namespace

TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
  // An icon the application has already set is kept; the drawn one is the fallback.
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(MakeAppIcon());
  setObjectName("Form1");
  setWindowTitle("Quiverbook 64-Bit");
  QFont f = font();
  f.setFamilies({"Segoe UI", f.family()});
  f.setPointSize(9);
  // Must precede CreateControls: the children inherit this font, and the zoom label's width and
  // the status strip's height are measured from it.
  setFont(f);

  // Start-up, in order: recent files, dialog filters, image list, blank image, viewer
  // settings, small icons, settings file.
  CreateControls();
  OpenPictureDialog1 = CreateOpenPictureDialog(this);
  SavePictureDialog1 = CreateSavePictureDialog(this);
  AQuiverbook = std::make_unique<pixkit::Quiverbook>();
  // The viewer's size is its design size once the layout has placed it. A hidden window's
  // nested layouts wait for the first show, so they are placed here, outermost first, or the
  // blank image would get the viewer's unplaced default size.
  resize(kDesignWidth, kDesignHeight);
  // Gives the central widget its real size. The loop below starts from that widget's rectangle,
  // which would otherwise still be the size from before the layout.
  layout()->activate();
  for (QWidget* w : {centralWidget(), PixView1->parentWidget()})
    if (QLayout* l = w->layout()) l->setGeometry(w->rect());
  // Reads the viewer's client size and the state of Fit1, so it needs both the controls and the
  // finished layout.
  SetupViewer();
  SetupCommands();
  // The marks of unsaved work follow removed rows too.
  connect(ListView1->model(), &QAbstractItemModel::rowsRemoved, this, &TForm1::KeepCaptionMark);
  SetupFrameList();
  SetupColorBox();
  SetupViewerFeatures();
  ListView1->setIconSize(QSize(16, 16));

  // The folder is joined by plain concatenation, so it has to end with a separator. If the call
  // raises, construction is incomplete and the destructor, with its SaveSettings, does not run.
  const QString appData = GetLocalAppDataFolder();
  AIniFilename = appData + "Quillfen/Quiverbook/Quiverbook.ini";
  // Creates the missing parents too and accepts a folder that exists. It must remain the folder
  // part of AIniFilename.
  QDir().mkpath(appData + "Quillfen/Quiverbook");

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // The settings are read last, when the controls, the viewer and the image list exist. Both calls
  // read the same file.
  LoadSettings(AIniFilename);
  ASaveOptions.Load(AIniFilename);
}

TForm1::~TForm1() {
  // Format registrations live in Pixkit's static registry; nothing to undo here.
  SaveSettings(AIniFilename);
}

// The order matters: the command panel creates the popup menus that CreateMenus fills, and
// ConnectSignals uses the pointers set by all the steps before it.
void TForm1::CreateControls() {
  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  // Without this a plain child widget does not paint its palette's Window colour, and the change
  // below would not show.
  central->setAutoFillBackground(true);
  QPalette pal = central->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Base)); // the window colour
  central->setPalette(pal);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(CreateCommandPanel());
  // The stretch factor gives all extra width to the viewer; the command panel has a fixed width.
  layout->addWidget(CreateViewerArea(), 1);
  setCentralWidget(central);
  CreateMenus();
  CreateStatusBar();
  ConnectSignals();
}

// Builds the left column from top to bottom; the order of the calls on v is the order on screen.
// Widgets are created first and placed by row afterwards, so a button can change rows without
// touching its creation.
QWidget* TForm1::CreateCommandPanel() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedWidth(kPanelWidth);
  auto* v = new QVBoxLayout(Panel1);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);

  LabelDescription1 = MakeLabel(Panel1, "LabelDescription1", kDescription);
  LabelDescription1->setWordWrap(true);
  v->addWidget(LabelDescription1);

  // The menus start empty because the split buttons need them now. CreateMenus fills the selection
  // and convert menus, and RebuildRecentMenu runs each time the recent-files menu is about to
  // open.
  PopupMenuMRF1 = new QMenu(this);
  PopupMenuUndo1 = new QMenu(this);
  PopupMenuSelect1 = new QMenu(this);
  PopupMenuConvert1 = new QMenu(this);

  QStyle* st = style();
  Open1 = MakeSplitButton(Panel1, "Open1", "Open...", "Open a graphic from a file", PopupMenuMRF1);
  Open1->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
  PopupMenuFill1 = new QMenu(this);
  FillFromFolder1 = MakeSplitButton(Panel1, "FillFromFolder1", "Fill ...",
                                    "Open all image files in a folder", PopupMenuFill1);
  FillFromFolder1->setIcon(st->standardIcon(QStyle::SP_DirOpenIcon));
  Add1 = MakeButton<QPushButton>(Panel1, "Add1", "Add", "Add new image");
  Add1->setIcon(st->standardIcon(QStyle::SP_FileIcon));
  Save1 = MakeButton<QPushButton>(Panel1, "Save1", "Save", "Save the graphic");
  Save1->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
  SaveAs1 = MakeButton<QPushButton>(Panel1, "SaveAs1", "Save As...",
                                    "Save the graphic with a new filename");
  Undo1 = MakeSplitButton(Panel1, "Undo1", "Undo", "Undo the last change", PopupMenuUndo1);
  Undo1->setIcon(st->standardIcon(QStyle::SP_ArrowBack));
  Button1 = MakeSplitButton(Panel1, "Button1", "Selections", "Switch rubberbanding selections",
                            PopupMenuSelect1);
  Cut1 = MakeButton<QPushButton>(Panel1, "Cut1", "Cut", "Cut to the clipboard");
  Copy1 = MakeButton<QPushButton>(Panel1, "Copy1", "Copy", "Copy to the clipboard");
  Paste1 = MakeButton<QPushButton>(Panel1, "Paste1", "Paste", "Paste from the clipboard");
  Crop1 = MakeButton<QPushButton>(Panel1, "Crop1", "Crop", "Crop the image to the selection");
  Convert1 =
      MakeSplitButton(Panel1, "Convert1", "Convert", "Convert to 24 or 32-Bit", PopupMenuConvert1);
  CastColorAndAlpha1 = MakeButton<QPushButton>(Panel1, "CastColorAndAlpha1", "Cast Color And Alpha",
                                               "Cast color and alpha to selected point");
  CastColorAndAlpha1->setCheckable(true);
  // The longest caption of its row: "Crop" and "Convert" give way before it is clipped.
  CastColorAndAlpha1->ensurePolished();
  // The size hint is dependable only after the style and font have been applied, hence the
  // polishing before it. The 12 pixels are spare room around the caption.
  CastColorAndAlpha1->setMinimumWidth(CastColorAndAlpha1->sizeHint().width() + 12);
  for (QWidget* w : std::initializer_list<QWidget*>{Crop1, Convert1}) {
    w->ensurePolished();
    w->setSizePolicy(QSizePolicy::Preferred, w->sizePolicy().verticalPolicy());
    // An explicit minimum overrides the button's own minimum size hint, so these two can shrink to
    // their caption plus 28 pixels. A caption 26 pixels wide gives a minimum of 54.
    w->setMinimumWidth(w->fontMetrics().horizontalAdvance(w == Crop1 ? "Crop" : "Convert") + 28);
  }
  ColorBox1 = MakeColorBox(Panel1);
  ColorBox1->setMaximumWidth(112);
  ConvertAllImages1 =
      MakeCheck(Panel1, "ConvertAllImages1", "Convert All", false, "Convert all images");
  Transparent1 = MakeCheck(Panel1, "Transparent1", "Transparent", true);
  Resample1 = MakeButton<QPushButton>(Panel1, "Resample1", "Resample",
                                      "Resample the image to selected dimensions");
  About1 = MakeButton<QPushButton>(Panel1, "About1", "About", "About this application");
  About1->setIcon(st->standardIcon(QStyle::SP_MessageBoxInformation));

  // Adds one line of widgets to the panel. The new layout has no parent until addLayout hands it
  // to v, which then owns it; the widgets already belong to Panel1.
  auto row = [&](std::initializer_list<QWidget*> widgets) {
    auto* h = new QHBoxLayout;
    h->setSpacing(4);
    for (QWidget* w : widgets) h->addWidget(w);
    v->addLayout(h);
  };
  row({Open1, FillFromFolder1, Add1, Save1, SaveAs1});
  row({Undo1, Button1, Cut1, Copy1, Paste1});
  row({Crop1, Convert1, CastColorAndAlpha1, ColorBox1});
  row({ConvertAllImages1, Transparent1, Resample1, About1});

  GroupBox1 = new QGroupBox("Screen Capture", Panel1);
  GroupBox1->setObjectName("GroupBox1");
  auto* g = new QGridLayout(GroupBox1);
  Desktop1 = MakeButton<QPushButton>(GroupBox1, "Desktop1", "Desktop", "Capture the desktop");
  Desktop1->setDefault(true);
  Active1 = MakeButton<QPushButton>(GroupBox1, "Active1", "Active", "Capture the active window");
  ActiveWindowClient1 = MakeButton<QPushButton>(GroupBox1, "ActiveWindowClient1", "Active Client",
                                                "Capture the foreground window client area");
  ShowCursor1 = MakeCheck(GroupBox1, "ShowCursor1", "Capture Cursor", false,
                          "Show or hide cursor during screen capture");
  Label1 = MakeLabel(GroupBox1, "Label1", "Capture Delay");
  CaptureDelay1 = new QSpinBox(GroupBox1);
  CaptureDelay1->setObjectName("CaptureDelay1");
  // The range has to come before the value: a new spin box stops at 99 and would cut 500 down to
  // that.
  CaptureDelay1->setRange(0, 5000);
  CaptureDelay1->setSingleStep(100);
  CaptureDelay1->setGroupSeparatorShown(false);
  CaptureDelay1->setValue(500);
  CaptureDelay1->setToolTip("Setting for Screen Refresh Time.  This is a setting to allow the "
                            "screen to refresh after the form is minimised");
  g->addWidget(Desktop1, 0, 0);
  g->addWidget(Active1, 0, 1);
  g->addWidget(ActiveWindowClient1, 0, 2);
  g->addWidget(ShowCursor1, 1, 0);
  g->addWidget(Label1, 1, 1, Qt::AlignRight);
  g->addWidget(CaptureDelay1, 1, 2);
  v->addWidget(GroupBox1);

  CaptureCount1 = MakeLabel(Panel1, "CaptureCount1", "Capture Count:");
  LabelFolder1 = MakeLabel(Panel1, "LabelFolder1", "Folder:");
  LabelImages1 = MakeLabel(Panel1, "LabelImages1", "Images:");
  v->addWidget(CaptureCount1);
  v->addWidget(LabelFolder1);
  v->addWidget(LabelImages1);

  ListView1 = new QTreeWidget(Panel1);
  ListView1->setObjectName("ListView1");
  ListView1->setColumnCount(4);
  ListView1->setHeaderLabels({"Frame", "Filename", "Dimensions", "Colors"});
  ListView1->setRootIsDecorated(false);
  // Lets the view measure one row for all, which keeps long lists quick but requires every row to
  // have the same height.
  ListView1->setUniformRowHeights(true);
  // The selection handler in ConnectSignals looks at the first selected index alone and relies on
  // there being at most one selected row.
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Makes the list emit customContextMenuRequested, which ConnectSignals answers with
  // PopupMenuList1.
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  ListView1->setColumnWidth(0, 50);
  ListView1->setColumnWidth(1, 100);
  ListView1->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  ListView1->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  // Keep the selection visible when the list loses focus.
  QPalette lp = ListView1->palette();
  lp.setColor(QPalette::Inactive, QPalette::Highlight,
              lp.color(QPalette::Active, QPalette::Highlight));
  lp.setColor(QPalette::Inactive, QPalette::HighlightedText,
              lp.color(QPalette::Active, QPalette::HighlightedText));
  ListView1->setPalette(lp);
  // The list is the one item of the panel with a stretch factor, so it takes up the spare height.
  v->addWidget(ListView1, 1);

  Remove1 = MakeButton<QPushButton>(Panel1, "Remove1", "Remove", "Remove the selected frame");
  Clear1 = MakeButton<QPushButton>(Panel1, "Clear1", "Clear", "Clear all images and capture count");
  Label3 = MakeLabel(Panel1, "Label3", "Zoom");
  TrackBar1 = new QSlider(Qt::Horizontal, Panel1);
  TrackBar1->setObjectName("TrackBar1");
  // Set before the value, because a new slider ends at 99 and would not accept 100.
  TrackBar1->setRange(0, 500);
  TrackBar1->setValue(100);
  LabelZoom1 = MakeLabel(Panel1, "LabelZoom1", "100%");
  // Room for the widest text is reserved so that the slider does not change length as the
  // percentage gains or loses digits.
  LabelZoom1->setMinimumWidth(QFontMetrics(font()).horizontalAdvance("5,000%"));
  Fit1 = MakeCheck(Panel1, "Fit1", "Fit", true);
  AlphaChannel2 = MakeCheck(Panel1, "AlphaChannel2", "AlphaChannel", false);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(Remove1);
  listButtons->addWidget(Clear1);
  listButtons->addStretch(1);
  listButtons->addWidget(Fit1);
  listButtons->addWidget(AlphaChannel2);
  v->addLayout(listButtons);
  auto* zoom = new QHBoxLayout;
  zoom->addWidget(Label3);
  zoom->addWidget(TrackBar1, 1);
  zoom->addWidget(LabelZoom1);
  v->addLayout(zoom);
  return Panel1;
}

// Builds the right side: the viewer takes all the spare height, and below it a row holds the
// progress display on the left and the buttons on the right.
QWidget* TForm1::CreateViewerArea() {
  auto* area = new QWidget(this);
  auto* v = new QVBoxLayout(area);
  v->setContentsMargins(0, 0, 0, 0);
  PixView1 = new TPixView(area);
  PixView1->setObjectName("PixView1");
  PixView1->setContextMenuPolicy(Qt::CustomContextMenu);
  PixView1->setMinimumSize(200, 150);
  v->addWidget(PixView1, 1);

  Gauge1 = new QProgressBar(area);
  Gauge1->setObjectName("Gauge1");
  Gauge1->setFixedSize(136, 18);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Gauge1->setTextVisible(false);
  Gauge1->setStyleSheet("QProgressBar::chunk { background-color: #2e9e3e; }");
  GaugeLabel1 = MakeLabel(area, "GaugeLabel1", "");
  LabelProgress1 = MakeLabel(area, "LabelProgress1", "0%");
  LabelProgress1->hide();
  Exit2 = MakeButton<QPushButton>(area, "Exit2", "Exit");
  Play1 = MakeButton<QToolButton>(area, "Play1", "Play", "Show the frames in turn (Space)");
  Play1->setCheckable(true);
  auto* h = new QHBoxLayout;
  h->addWidget(Gauge1);
  h->addWidget(GaugeLabel1);
  h->addWidget(LabelProgress1);
  h->addStretch(1);
  h->addWidget(Play1);
  h->addWidget(Exit2);
  v->addLayout(h);
  return area;
}

void TForm1::CreateMenus() {
  // Fills a menu with two mutually exclusive entries and stores them through the reference
  // parameters. Each call makes its own group, so the pairs in the two menus do not follow each
  // other by themselves.
  auto radioPair = [this](QMenu* menu, QAction*& rect, QAction*& pan) {
    auto* group = new QActionGroup(menu);
    rect = menu->addAction("Rectangle");
    pan = menu->addAction("Pan/Zoom");
    for (QAction* a : {rect, pan}) {
      a->setCheckable(true);
      group->addAction(a);
    }
    // Works only once the action is checkable. It emits toggled, not triggered, so it would not
    // run the mode handlers even if they were connected.
    pan->setChecked(true);
  };
  radioPair(PopupMenuSelect1, Rectangle1, PanZoom1);
  Convert32Bit1 = PopupMenuConvert1->addAction("32-Bit");
  Convert24Bit1 = PopupMenuConvert1->addAction("24-Bit");

  PopupMenuView1 = new QMenu(this);
  Undo2 = PopupMenuView1->addAction("Undo");
  // Redo: the viewer menu entry, and the window's shortcuts whether the menu is open or not.
  Redo2 = PopupMenuView1->addAction("Redo");
  Redo2->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
  Redo2->setShortcutContext(Qt::WindowShortcut);
  addAction(Redo2);
  PopupMenuView1->addSeparator();
  Save2 = PopupMenuView1->addAction("Save");
  SaveAs2 = PopupMenuView1->addAction("SaveAs...");
  ExportFrames2 = PopupMenuView1->addAction("Export Frames...");
  // The key belongs to this action alone. Giving it to ExportFrames3 as well would make the
  // shortcut ambiguous, and Qt would then trigger neither.
  ExportFrames2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  ExportFrames2->setShortcutContext(Qt::WindowShortcut);
  addAction(ExportFrames2);
  QMenu* selections = PopupMenuView1->addMenu("Selections");
  radioPair(selections, Rectangle2, PanZoom2);
  PopupMenuView1->addSeparator();
  Cut2 = PopupMenuView1->addAction("Cut");
  Copy2 = PopupMenuView1->addAction("Copy");
  Paste2 = PopupMenuView1->addAction("Paste");
  Crop2 = PopupMenuView1->addAction("Crop");
  Resample2 = PopupMenuView1->addAction("Resample");
  Resample2->setToolTip("Resample the image to new dimensions");
  PopupMenuView1->addSeparator();
  QMenu* convert2 = PopupMenuView1->addMenu("Convert");
  // The action that stands for the submenu is kept, so that the whole submenu can be enabled or
  // disabled at once.
  Convert2 = convert2->menuAction();
  Convert32Bit2 = convert2->addAction("32-Bit");
  Convert24Bit2 = convert2->addAction("24-Bit");
  PopupMenuView1->addSeparator();
  Clear2 = PopupMenuView1->addAction("Clear");

  PopupMenuList1 = new QMenu(this);
  Undo3 = PopupMenuList1->addAction("Undo");
  PopupMenuList1->addSeparator()->setEnabled(false);
  Remove3 = PopupMenuList1->addAction("Remove");
  ExportFrames3 = PopupMenuList1->addAction("Export Frames...");
  QMenu* convert3 = PopupMenuList1->addMenu("Convert");
  Convert3 = convert3->menuAction();
  Convert32Bit3 = convert3->addAction("32-Bit");
  Convert24Bit3 = convert3->addAction("24-Bit");
  Clear3 = PopupMenuList1->addAction("Clear");
}

// Panels sit side by side at their fixed widths; those past the window's right edge are clipped
// instead of squeezing the others.
void TForm1::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setSizeGripEnabled(false);
  auto* strip = new QWidget(bar);
  strip->setObjectName("StatusPanels");
  const int height = QFontMetrics(font()).height() + 6;
  // The strip has no layout to work out its height from the labels, so it is set here; the labels
  // are placed by coordinates below.
  strip->setFixedHeight(height);
  strip->setMinimumWidth(0);
  int x = 0;
  for (size_t i = 0; i < fPanels.size(); ++i) {
    fPanels[i] = new QLabel(strip);
    fPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    fPanels[i]->setFrameShape(QFrame::StyledPanel);
    int width = kPanelWidths[i];
    if (i == 2) {
      // The dimensions of the largest frames must fit whatever the font.
      fPanels[i]->setText(kWidestDimensions);
      // The 2 extra pixels make up for the gap taken off below. If the text needs 150, the width
      // becomes 152, the label gets 150, and the later panels start 27 pixels further right than
      // with 125.
      width = std::max(width, fPanels[i]->sizeHint().width() + 2);
      // The text served for measuring only.
      fPanels[i]->clear();
    }
    // Each panel gives up 2 pixels as a gap: the first is 298 wide and the next starts at 300.
    fPanels[i]->setGeometry(x, 0, width - 2, height);
    x += width;
  }
  bar->addWidget(strip, 1);
}

// Runs before the viewer is set up and the settings are loaded, so signals raised by those later
// steps already reach these slots.
void TForm1::ConnectSignals() {
  connect(Open1, &QToolButton::clicked, this, &TForm1::Open1Click);
  connect(PopupMenuMRF1, &QMenu::aboutToShow, this, &TForm1::RebuildRecentMenu);
  connect(FillFromFolder1, &QToolButton::clicked, this, &TForm1::FillFromFolder1Click);
  connect(Add1, &QPushButton::clicked, this, &TForm1::Add1Click);
  connect(Save1, &QPushButton::clicked, this, &TForm1::Save1Click);
  connect(SaveAs1, &QPushButton::clicked, this, &TForm1::SaveAs1Click);
  connect(Undo1, &QToolButton::clicked, this, &TForm1::Undo1Click);
  connect(Cut1, &QPushButton::clicked, this, &TForm1::Cut1Click);
  connect(Copy1, &QPushButton::clicked, this, &TForm1::Copy1Click);
  connect(Paste1, &QPushButton::clicked, this, &TForm1::Paste1Click);
  connect(Crop1, &QPushButton::clicked, this, &TForm1::Crop1Click);
  connect(Resample1, &QPushButton::clicked, this, &TForm1::Resample1Click);
  // The main half has no command of its own, so a click there opens the same menu as the arrow.
  connect(Convert1, &QToolButton::clicked, Convert1, &QToolButton::showMenu);
  // Unlike clicked, toggled also fires when code changes the button's state.
  connect(CastColorAndAlpha1, &QPushButton::toggled, this, &TForm1::CastColorAndAlpha1Toggle);
  connect(About1, &QPushButton::clicked, this, &TForm1::About1Click);
  connect(Desktop1, &QPushButton::clicked, this, &TForm1::Desktop1Click);
  connect(Active1, &QPushButton::clicked, this, &TForm1::Active1Click);
  connect(ActiveWindowClient1, &QPushButton::clicked, this, &TForm1::ActiveWindowClient1Click);
  connect(Remove1, &QPushButton::clicked, this, &TForm1::Remove1Click);
  connect(Clear1, &QPushButton::clicked, this, &TForm1::Clear1Click);
  // Fires for changes made by code as well as by the user, so moving the slider from another slot
  // also runs TrackBar1Change.
  connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
  // Fires for the user's clicks but not for setChecked, so code can set the box without running
  // the handler.
  connect(Fit1, &QCheckBox::clicked, this, &TForm1::Fit1Click);
  connect(AlphaChannel2, &QCheckBox::clicked, this, &TForm1::AlphaChannel2Click);
  // Goes through closeEvent, so the question about unsaved frames is asked here too.
  connect(Exit2, &QPushButton::clicked, this, &TForm1::close);
  connect(Button1, &QToolButton::clicked, Button1, &QToolButton::showMenu);

  for (QAction* a : {Rectangle1, Rectangle2})
    connect(a, &QAction::triggered, this, &TForm1::Rectangle1Click);
  for (QAction* a : {PanZoom1, PanZoom2})
    connect(a, &QAction::triggered, this, &TForm1::PanZoom1Click);
  for (QAction* a : {Convert32Bit1, Convert32Bit2, Convert32Bit3})
    connect(a, &QAction::triggered, this, &TForm1::Convert32Bit1Click);
  for (QAction* a : {Convert24Bit1, Convert24Bit2, Convert24Bit3})
    connect(a, &QAction::triggered, this, &TForm1::Convert24Bit1Click);
  for (QAction* a : {Undo2, Undo3}) connect(a, &QAction::triggered, this, &TForm1::Undo1Click);
  connect(Redo2, &QAction::triggered, this, &TForm1::Redo1Click);
  connect(Save2, &QAction::triggered, this, &TForm1::Save1Click);
  connect(SaveAs2, &QAction::triggered, this, &TForm1::SaveAs1Click);
  for (QAction* a : {ExportFrames2, ExportFrames3})
    connect(a, &QAction::triggered, this, &TForm1::ExportFrames1Click);
  connect(Cut2, &QAction::triggered, this, &TForm1::Cut1Click);
  connect(Copy2, &QAction::triggered, this, &TForm1::Copy1Click);
  connect(Paste2, &QAction::triggered, this, &TForm1::Paste1Click);
  connect(Crop2, &QAction::triggered, this, &TForm1::Crop1Click);
  connect(Resample2, &QAction::triggered, this, &TForm1::Resample1Click);
  connect(Remove3, &QAction::triggered, this, &TForm1::Remove1Click);
  for (QAction* a : {Clear2, Clear3}) connect(a, &QAction::triggered, this, &TForm1::Clear1Click);

  // For a scroll area the point is relative to the viewport, below the header; mapping it from the
  // list itself would open the menu too high.
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](QPoint p) { PopupMenuList1->popup(ListView1->viewport()->mapToGlobal(p)); });
  connect(PixView1, &QWidget::customContextMenuRequested, this,
          [this](QPoint p) { PopupMenuView1->popup(PixView1->mapToGlobal(p)); });
  // Both a click on a row and a selection made by code arrive here. An index in the new selection
  // leads to DisplayFrame; an empty one only refreshes the commands.
  connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) {
            if (!selected.indexes().isEmpty())
              DisplayFrame(selected.indexes().front().row());
            else
              RefreshCommandStates(); // deselected, e.g. by a click on empty list space
          });
  connect(PixView1, &TPixView::zoomChanged, this, &TForm1::PixView1ZoomChanged);
  connect(PixView1, &TPixView::selectionChanged, this, &TForm1::RefreshCommandStates);
  connect(PixView1, &TPixView::selectionChanging, this, &TForm1::RefreshCommandStates);
  connect(PixView1, &TPixView::transitionEnded, this, &TForm1::PixView1TransitionEnded);
  connect(PixView1, &TPixView::viewerMousePressed, this, &TForm1::PixView1MousePressed);
}

void TForm1::SetupViewer() {
  // This is a reference to the viewer's own image, so the writes below change it in place and the
  // Update at the end makes the viewer show them.
  pixkit::TPxBitmap& image = PixView1->PxBitmap();
  // The lower bound of 1 keeps the image from being allocated with no width or height when the
  // viewer has no client area.
  image.Allocate(std::max(1, PixView1->ClientWidthPx()), std::max(1, PixView1->ClientHeightPx()),
                 pixkit::px24RGB);
  image.Fill(0xFFFFFF);
  PixView1->SetAutoUndo(false);
  PixView1->SetUndoLimit(99);
  PixView1->SetChessboardSize(8);
  PixView1->SetChessboardBrushStyle(Qt::SolidPattern);
  PixView1->SetBackgroundStyle(iebsChessboard);
  PixView1->SetSelectionColors(Qt::red, Qt::white);
  PixView1->SetGesturesEnabled(true);
  PixView1->SetMouseInteract(miZoom | miScroll);
  // Taken from the check box instead of a constant, so the viewer and the box start in agreement.
  PixView1->SetAutoFit(Fit1->isChecked());
  PixView1->SetViewerCursor(crPixDefault);
  PixView1->Update();
}

void TForm1::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  RefreshCommandStates();
}

void TForm1::closeEvent(QCloseEvent* Event) {
  // Asked before anything is cleared: after a "Cancel" the event is ignored and the window stays
  // open with its rows and images untouched.
  if (!ConfirmDiscard(AllRows())) return Event->ignore();
  // The rows go with the entries so that both stay in step.
  {
    // Clearing the list also clears the selection, which would call the handler from
    // ConnectSignals while rows and images disagree. The block ends with this scope.
    const QSignalBlocker blocker(ListView1->selectionModel());
    ListView1->clear();
  }
  if (AQuiverbook) AQuiverbook->Clear();
  QMainWindow::closeEvent(Event);
}
