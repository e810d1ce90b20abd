// Why a load or save failed: a small code plus a short text naming what was wrong
// ("BMP: palette runs past the end of the file"). The first reason recorded wins, because
// later failures are usually consequences of the first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pixkit {

enum TPxFailureCode : int {
  pxfNone = 0,
  pxfTruncated = 1,   // the data ends before the image does
  pxfMalformed = 2,   // a field or structure is impossible
  pxfUnsupported = 3, // a valid variant this system does not handle, or an unknown format
  pxfTooLarge = 4,    // the image or a block is over the limits
  pxfIOError = 5,     // the system refused a read or write (the text is the system's)
  pxfCancelled = 6,   // the progress callback asked to stop
};

// Short English name of a code ("truncated", "malformed", ...).
const char* PxFailureCodeName(TPxFailureCode Code);

struct TPxFailure {
  TPxFailureCode Code = pxfNone;
  std::string Text;
  // Things an operation that succeeded still left out or changed ("JPEG: the EXIF block of
  // 70000 bytes does not fit in a marker segment and is left out"), in the order they happened.
  std::vector<std::string> Warnings;

  bool Failed() const { return Code != pxfNone; }
  void Clear() {
    Code = pxfNone;
    Text.clear();
    Warnings.clear();
  }
  // Records a reason unless one is already there. Returns false, so parsers can write
  // `return failure.Set(...)`.
  bool Set(TPxFailureCode NewCode, std::string_view NewText) {
    if (Code == pxfNone) {
      Code = NewCode;
      Text.assign(NewText);
    }
    return false;
  }
  // The text, or the code's name when no text was given.
  std::string Describe() const { return Text.empty() ? PxFailureCodeName(Code) : Text; }
};

} // namespace pixkit
