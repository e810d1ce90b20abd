// TForm1: the main window of Quiverbook. It owns the image list (AQuiverbook), the recent-files
// list and the frame list that mirrors the image list row for row, and hosts the viewer whose
// working image every editing command acts on.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/quiverbook.h"
#include "saveoptions.h"

class QCheckBox;
class QDialog;
class TIniFile;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;
class QShortcut;
class QTimer;
class TPixView;
class TFormResample;
class TFormSaveOptions;
struct TBackgroundJob;
namespace pixkit {
class TPixProc;
}

// Text helpers that need no window.
// Decimal digits with the locale's group separator every three digits from the right.
QString FormatThousands(int64_t Value);

class TForm1 : public QMainWindow {
  Q_OBJECT

public:
  // Raises std::runtime_error("Could not find AppData folder location.") when there is no
  // configuration folder.
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;

  // ---- Commands and helpers shared by the commands
  void RefreshCommandStates();
  QString FitTextToWidth(const QString& Text, int MaxWidth, bool PathStyle = false) const;
  QString ShortenPathToWidth(const QString& Path, int MaxWidth) const;
  void ClearStatusPanels();
  static QString GetLocalAppDataFolder();
  static QString GetDesktopFolder();
  QString BrowseForFolder(const QString& StartFolder);
  static int ListFolderFiles(const QString& Folder, const QString& Mask, QStringList& List);

  void LoadSettings(const QString& IniFileName);
  void SaveSettings(const QString& IniFileName);
  void LoadRecentFiles(const QString& IniFileName, const QString& Section);
  void SaveRecentFiles(const QString& IniFileName, const QString& Section);
  // Appends Path unless the list holds it already (compared exactly: file names are
  // case-sensitive here).
  void AddRecentFile(const QString& Path);
  void ClearRecentFiles();

  // Index of the selected frame row, -1 when none; setting it selects (and displays) the row.
  int ItemIndex() const;
  void SetItemIndex(int Index);
  int RowCount() const;
  QTreeWidgetItem* Row(int Index) const;
  // Appends Image to the image list under FileName and adds its row (caption = the row count
  // after adding), unselected. Returns the row index.
  int AddFrameRow(std::unique_ptr<pixkit::TPxBitmap> Image, const QString& FileName,
                  const QString& NameText, const QString& DimensionsText, const QString& ColourText,
                  const QIcon& Icon = QIcon());
  static QString DimensionsText(int64_t Width, int64_t Height, const QString& Between = " x ");

  // The progress gauge: minimum 0, a maximum (100 unless a command sets another) and a position
  // clamped into 0..maximum. The percentage done is 100 x position / maximum, truncated, and 0
  // when the maximum is 0.
  void SetGaugeMax(int Maximum);
  void SetGaugePosition(int Position);
  int GaugeMax() const { return fGaugeMax; }
  int GaugePosition() const { return fGaugePosition; }
  int GaugePercentDone() const;

  // The status-bar panels, 0 to 8.
  QLabel* StatusPanel(int Index) const { return fPanels[size_t(Index)]; }

  // ---- Fields (see the class comment)
  QString AIniFilename;
  QString AFilePath;
  std::unique_ptr<pixkit::Quiverbook> AQuiverbook;
  QStringList AMostRecentFiles;
  // The options of the writers (JPEG quality, GIF delay, ...), kept in the settings file.
  TSaveOptions ASaveOptions;

  // ---- Controls
  QWidget* Panel1 = nullptr;
  QLabel* LabelDescription1 = nullptr;
  QToolButton* Open1 = nullptr;
  QToolButton* FillFromFolder1 = nullptr; // split button, drop-down = PopupMenuFill1
  QPushButton* Add1 = nullptr;
  QPushButton* Save1 = nullptr;
  QPushButton* SaveAs1 = nullptr;
  QToolButton* Undo1 = nullptr;
  QToolButton* Button1 = nullptr; // "Selections"
  QPushButton* Cut1 = nullptr;
  QPushButton* Copy1 = nullptr;
  QPushButton* Paste1 = nullptr;
  QPushButton* Crop1 = nullptr;
  QToolButton* Convert1 = nullptr;
  QPushButton* CastColorAndAlpha1 = nullptr;
  QComboBox* ColorBox1 = nullptr;
  QCheckBox* ConvertAllImages1 = nullptr;
  QCheckBox* Transparent1 = nullptr;
  QPushButton* Resample1 = nullptr;
  QPushButton* About1 = nullptr;
  QGroupBox* GroupBox1 = nullptr; // "Screen Capture"
  QPushButton* Desktop1 = nullptr;
  QPushButton* Active1 = nullptr;
  QPushButton* ActiveWindowClient1 = nullptr;
  QCheckBox* ShowCursor1 = nullptr;
  QLabel* Label1 = nullptr;
  QSpinBox* CaptureDelay1 = nullptr;
  QLabel* CaptureCount1 = nullptr;
  QLabel* LabelFolder1 = nullptr;
  QLabel* LabelImages1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QPushButton* Remove1 = nullptr;
  QPushButton* Clear1 = nullptr;
  QLabel* Label3 = nullptr;
  QSlider* TrackBar1 = nullptr;
  QLabel* LabelZoom1 = nullptr;
  QCheckBox* Fit1 = nullptr;
  QCheckBox* AlphaChannel2 = nullptr;
  TPixView* PixView1 = nullptr;
  QProgressBar* Gauge1 = nullptr;
  QLabel* GaugeLabel1 = nullptr;
  QLabel* LabelProgress1 = nullptr;
  QPushButton* Exit2 = nullptr;
  QToolButton* Play1 = nullptr; // plays the list's frames in turn ("Play" / "Stop", Space)

  QFileDialog* OpenPictureDialog1 = nullptr;
  QFileDialog* SavePictureDialog1 = nullptr;

  // ---- Menus
  QMenu* PopupMenuMRF1 = nullptr;    // "Open..." drop-down (recent files)
  QMenu* PopupMenuUndo1 = nullptr;   // "Undo" drop-down
  QMenu* PopupMenuSelect1 = nullptr; // "Selections" drop-down
  QMenu* PopupMenuConvert1 = nullptr;
  QMenu* PopupMenuView1 = nullptr; // viewer context menu
  QMenu* PopupMenuList1 = nullptr; // frame-list context menu
  QMenu* PopupMenuFill1 = nullptr; // "Fill ..." drop-down
  QAction* FillAdd1 = nullptr;     // "Add Folder to the List..."
  QAction* Duplicate3 = nullptr;   // frame-list menu, Ctrl+D
  QAction* PasteNew3 = nullptr;    // "Paste as New Frame", Ctrl+Shift+V
  QAction* Properties3 = nullptr;  // "Properties...", Alt+Return
  QAction* Rectangle1 = nullptr;
  QAction* PanZoom1 = nullptr;
  QAction* Convert32Bit1 = nullptr;
  QAction* Convert24Bit1 = nullptr;
  QAction* Undo2 = nullptr;
  QAction* Redo2 = nullptr; // viewer menu, Ctrl+Y and Ctrl+Shift+Z
  QAction* Save2 = nullptr;
  QAction* SaveAs2 = nullptr;
  QAction* Rectangle2 = nullptr;
  QAction* PanZoom2 = nullptr;
  QAction* Cut2 = nullptr;
  QAction* Copy2 = nullptr;
  QAction* Paste2 = nullptr;
  QAction* Crop2 = nullptr;
  QAction* Resample2 = nullptr;
  QAction* Convert2 = nullptr; // submenu of the viewer menu
  QAction* Convert32Bit2 = nullptr;
  QAction* Convert24Bit2 = nullptr;
  QAction* Clear2 = nullptr;
  QAction* Undo3 = nullptr;
  QAction* Remove3 = nullptr;
  QAction* Convert3 = nullptr; // submenu of the list menu
  QAction* Convert32Bit3 = nullptr;
  QAction* Convert24Bit3 = nullptr;
  QAction* Clear3 = nullptr;
  QAction* ExportFrames2 = nullptr; // viewer menu
  QAction* ExportFrames3 = nullptr; // frame-list menu

public slots:
  // ---- Frame list and display
  void DisplayFrame(int Index);
  void Remove1Click();
  void Clear1Click();
  void TrackBar1Change();
  void Fit1Click();
  void AlphaChannel2Click();
  // Keeps the slider and its label on the viewer's zoom however it changed (wheel, Fit).
  void PixView1ZoomChanged(double Percent);
  void Rectangle1Click();
  void PanZoom1Click();
  void CastColorAndAlpha1Toggle(bool Down);
  void PixView1TransitionEnded();
  void About1Click();
  void RebuildRecentMenu();

  // ---- Opening, capture, editing and saving: the commands are wired here and filled in with
  // their workflows.
  void Open1Click();
  void OpenRecentFile(const QString& Path);
  void FillFromFolder1Click();
  void Add1Click();
  void Save1Click();
  void SaveAs1Click();
  void Undo1Click();
  // Takes back the newest "Undo" of the selected frame's steps.
  void Redo1Click();
  // F11: the viewer alone on the whole screen, and back (also Escape).
  void ToggleFullScreen();
  // Starts or stops showing the list's frames in turn, each for its own delay (100 ms when it
  // has none).
  void SetPlaying(bool On);
  bool Playing() const;
  // How long playback shows frame Index: its own delay, or 100 ms.
  int FrameDelayMs(int Index) const;
  void Cut1Click();
  void Copy1Click();
  void Paste1Click();
  void Crop1Click();
  void Resample1Click();
  void Convert32Bit1Click();
  void Convert24Bit1Click();
  void Desktop1Click();
  void Active1Click();
  void ActiveWindowClient1Click();
  void PixView1MousePressed(QPoint ClientPos, Qt::MouseButton Button);
  // An entry of the "Undo" drop-down: restores the state saved when the entry was made.
  void UndoToEntry(QAction* Entry);
  // Writes every frame (or the selected one) to its own file, name_001.ext, name_002.ext, ...
  void ExportFrames1Click();
  // ---- Frame list (Unit1_frames.cpp)
  void Duplicate1Click();
  void PasteAsNewFrame1Click();
  void Properties1Click();
  // "Fill ..." and its "Add Folder to the List..." variant.
  void FillFromFolder(bool AddToList);

public:
  // ---- Command helpers (Unit1_open.cpp, Unit1_edit.cpp, Unit1_save.cpp)
  // Opens FileName as "Open..." does after its dialog (Recent: the recent-files variant).
  void OpenFile(const QString& FileName, bool Recent = false);
  // The viewer's processor; null when the viewer has another editing object.
  pixkit::TPixProc* Proc() const;
  // Stable identity of the frame in Row (rows keep it when others are removed); 0 for no row.
  quint64 FrameId(int Row);
  // Ends the running long loop (open, fill, convert all, save) after its current step.
  void CancelLongLoop() { fLoopCancelled = true; }
  bool LongLoopCancelled() const { return fLoopCancelled; }
  // Runs one pending-events pass so the window paints the loop's progress; false once the user
  // pressed Escape (or closed the window) during the loop.
  bool LongLoopStep();
  // Bracket a long loop (nested brackets count as one).
  void BeginLongLoop();
  void EndLongLoop();
  // Runs Work off the GUI thread as a long loop: the window keeps painting and shows the busy
  // cursor (and, with OwnGauge, the work's percentage on the gauge); Escape asks the work to
  // stop. The viewer shows its last picture meanwhile, so Work may change the viewer's image;
  // with PrepareViewer the display picture of a large result is built on the worker too.
  // False when the work was stopped.
  bool RunLongWork(const std::function<void(TBackgroundJob& Job)>& Work, bool OwnGauge = true,
                   bool PrepareViewer = true);

  // Replaceable modal steps (tests answer them in code). Empty: the real dialogs.
  std::function<QString(QFileDialog* Dialog)> RunPictureDialog;
  std::function<QString(const QString& StartFolder)> RunFolderBrowser;
  std::function<bool(TFormResample& Dialog)> RunResampleDialog;       // true for "Ok"
  std::function<bool(TFormSaveOptions& Dialog)> RunSaveOptionsDialog; // true for "OK"

  // ---- Unsaved work (Unit1_unsaved.cpp). A frame is modified when its pixels differ from what
  // was last read or saved; the caption and the frame's row carry a "*" while one is.
  bool FrameModified(int Row) const;
  bool AnyFrameModified() const;
  // A pixel-changing command changed the frame in Row; returns its new version.
  quint64 MarkFrameChanged(int Row);
  // The frame in Row now holds the state of Version (an undo or redo restored it).
  void SetFrameVersion(int Row, quint64 Version);
  quint64 FrameVersion(int Row) const;
  // Rows whose frames are now stored in a file.
  void MarkFramesSaved(const std::vector<int>& Rows);
  // Before a command that would lose the frames of Rows: true when it may go on (none of them
  // is modified, or the user saved them or chose to discard them); false for "Cancel" or a save
  // that did not cover them.
  bool ConfirmDiscard(const std::vector<int>& Rows);
  std::vector<int> AllRows() const;
  // The "*" of the caption and of the rows, in step with the frames.
  void RefreshModifiedMarks();
  std::function<QColor(const QColor& Initial)> RunColorDialog; // invalid colour: cancelled
  std::function<void(QDialog& Dialog)> RunPropertiesDialog;

  // ---- Frame list (Unit1_frames.cpp)
  // Moves frame row From (entry and row) to index To; Undoable records a "Move" undo step.
  void MoveFrame(int From, int To, bool Undoable = true);
  // Rebuilds the preview of row Row from its image-list entry.
  void RefreshThumbnail(int Row);
  // Keeps the camera fields of Params (make, model, date, exposure) with row Row.
  void SetFrameMetadata(int Row, const pixkit::TIOParams& Params);
  // The Properties of row Row: label and value pairs, the frame's own first.
  QList<QPair<QString, QString>> FrameProperties(int Row) const;
  // The filter last chosen in the resample dialog (a TResampleFilter; kept in the settings).
  int AResampleFilter = 0;

  // One per entry of the processor's undo history, oldest first.
  struct TUndoRecord {
    quint64 FrameId = 0;
    int Tag = 0;              // frame number when the state was saved
    QAction* Entry = nullptr; // its "Undo" drop-down entry
    QString Caption;          // the state's caption and its drop-down text, kept for a redo
    QString Hint;
    quint64 VersionBefore = 0; // the frame's version in this state
    quint64 VersionAfter = 0;  // and after the change that followed it
    int MoveFrom = -1;         // a "Move" step of the list: the row the frame came from
  };
  const std::vector<TUndoRecord>& UndoRecords() const { return fUndoRecords; }

protected:
  void closeEvent(QCloseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  void CreateControls();
  QWidget* CreateCommandPanel();
  QWidget* CreateViewerArea();
  void CreateMenus();
  void CreateStatusBar();
  void ConnectSignals();
  void SetupViewer();
  void KeepOnScreen();
  void FitOnScreen();
  void SetBackgroundFor32Bit(bool Is32Bit);
  void SetZoomControlsEnabled(bool Enabled);
  void SetStatusForFile(const QString& FileName, int NameWidth);
  // ---- Viewer features (Unit1_viewer.cpp)
  void SetupViewerFeatures();
  void ShowPointerStatus(QPoint ImagePoint, bool Inside);
  void ShowSelectionStatus();
  void PlayNextFrame();
  QTimer* fPlayTimer = nullptr;
  QShortcut* fLeaveFullScreen = nullptr;
  bool fMaximisedBeforeFullScreen = false;
  bool fPlayingStep = false; // a frame shown by playback: no fade-in
  // Unit1_frames.cpp and Unit1_options.cpp
  void SetupFrameList();
  void SetupColorBox();
  void UndoMove(size_t Index);
  void LoadOptions(const TIniFile& Ini);
  void SaveOptions(TIniFile& Ini) const;
  // Copies Entry into the viewer and shows it (Unit1_jobs.cpp).
  void ShowFrameImage(pixkit::TPxBitmap& Entry);

  void RememberRestoredBounds();

  std::array<QLabel*, 9> fPanels{};
  QRect fRestoredBounds; // the window's bounds in its normal state
  int fGaugeMax = 100;
  int fGaugePosition = 0;
  bool fDisplaying = false;

  // ---- Commands (Unit1_commands.cpp and the files it names)
  void SetupCommands();
  void SaveUndoStep(const QString& Word, const QString& HintWord);
  void ConvertAll(bool To32);
  void OpenSingle(const QString& FileName, const QString& Extension, bool Recent);
  void OpenFrames(const QString& FileName, const QString& Extension, int Frames, bool Recent);
  // What a write covered: nothing, the frame shown (the selected row) or every frame.
  enum TSaveCoverage { scNothing = 0, scSelected, scAll };
  // KeepFileEncoding (plain "Save" into the frame's own file): a TIFF keeps the compression it
  // was read with instead of the remembered option, which the user has not seen in this save.
  TSaveCoverage WriteFrames(const QString& FileName, bool KeepFileEncoding = false);
  // The rows a write of that coverage stored.
  std::vector<int> CoveredRows(TSaveCoverage Coverage) const;
  // Asks for a file name to save to (the current name in the last folder used) and for the
  // options of its format; empty when the user cancelled or the name has no writer.
  QString AskSaveName(QFileDialog* Dialog, const QString& Suggested, bool ForExport,
                      bool* SelectedOnly = nullptr);
  void KeepCaptionMark();
  bool fMarkingCaption = false;
  bool WriteIcon(const QString& FileName);
  void DropUndoRecord(size_t Index);
  void RefreshAfterRestore(int r);
  void TrimUndoRecords();
  void ForgetMissingFrames();
  // The three screen capture commands (Unit1_capture.cpp); Source is a TPxCSSource.
  void CaptureScreen(int Source, int MouseCursor, const QString& ColourText);
  void ClearUndoHistory();
  bool RefuseForeignUndo(const TUndoRecord& Record);
  std::vector<TUndoRecord> fUndoRecords;
  std::vector<TUndoRecord> fRedoRecords; // one per redo state of the processor, oldest first
  void ClearRedoHistory();
  void AddUndoEntry(const TUndoRecord& Record);
  quint64 fNextFrameId = 1;
  int fLoopDepth = 0;
  bool fLoopCancelled = false;
};
