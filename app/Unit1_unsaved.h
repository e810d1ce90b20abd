// Data that a frame row carries beside its texts (see Unit1_unsaved.cpp and Unit1_export.cpp).
// Rows keep them when other rows are removed; a row made for a copy of a frame should copy them.
#pragma once

#include <Qt>

class QTreeWidgetItem;
class TForm1;
namespace pixkit {
class TIOParams;
}

namespace unit1 {

constexpr int kFrameVersionRole = Qt::UserRole + 20; // version of the frame's pixels
constexpr int kSavedVersionRole = Qt::UserRole + 21; // the version last stored in a file
// Timing of a frame read from a GIF: delay (ms), disposal (TPxGIFAction) and the file's loop
// count. Missing on frames from elsewhere, which take the save options' delay.
constexpr int kGifDelayRole = Qt::UserRole + 22;
constexpr int kGifDisposalRole = Qt::UserRole + 23;
constexpr int kGifLoopRole = Qt::UserRole + 24;

// The data above, from the row of a frame to the row of its copy.
void CopyFrameState(const QTreeWidgetItem* From, QTreeWidgetItem* To);

// A frame read from a GIF keeps the delay, disposal and loop count that Params (its read) gave.
void KeepGifTiming(QTreeWidgetItem* Row, const pixkit::TIOParams& Params);

// The loop count of the list: that of the first frame read from a GIF, else the save options'.
int ListLoopCount(const TForm1& Form);
// Gives every frame read from a GIF the loop count Count (the user chose it for the list).
void SetListLoopCount(TForm1& Form, int Count);

} // namespace unit1
