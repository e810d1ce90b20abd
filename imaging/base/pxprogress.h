// The progress record handed to every reader and writer.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "base/pxfailure.h"

namespace pixkit {

// Progress callback: (sender, percentage).
using TPxProgressEvent = std::function<void(void* Sender, int Percent)>;

struct TProgressRec {
  TProgressRec(bool& abortingFlag) : Aborting(abortingFlag) {}

  TPxProgressEvent OnProgress;
  void* Sender = nullptr;
  int val = 0;
  int tot = 0;
  double per1 = 0;
  double per2 = 0;
  bool& Aborting; // the caller's flag: true means failed or cancelled
  // Where the reason of a failure goes (the I/O object's last failure); may be null.
  TPxFailure* Failure = nullptr;

  // Reports a percentage; exceptions from the callback are swallowed. Returns true while the
  // codec may go on (Aborting is false). A stop asked by the callback is recorded as cancelled.
  bool Report(int percent) {
    if (OnProgress) {
      try {
        OnProgress(Sender, percent);
      } catch (...) {
      }
    }
    if (Aborting && Failure) Failure->Set(pxfCancelled, "cancelled");
    return !Aborting;
  }

  // Records a warning: the operation goes on and can still succeed.
  void Warn(std::string_view Text) {
    if (Failure) Failure->Warnings.emplace_back(Text);
  }

  // Sets Aborting and records the reason (the first one wins). Always returns false.
  bool Fail(TPxFailureCode Code, std::string_view Text) {
    Aborting = true;
    if (Failure) Failure->Set(Code, Text);
    return false;
  }
};

// The small state every reader shares: its input, its progress record and its format's name,
// so failures read "BMP: palette runs past the end of the file".
class TPxReaderBase {
public:
  TPxReaderBase(const char* FormatName, TProgressRec& Progress)
      : fFormatName(FormatName), fProgress(Progress) {}

  // Sets Aborting with a reason "<format>: <what>"; returns false.
  bool Fail(TPxFailureCode Code, std::string_view What) {
    std::string text(fFormatName);
    text += ": ";
    text += What;
    return fProgress.Fail(Code, text);
  }
  bool Truncated(std::string_view What = "the data ends early") { return Fail(pxfTruncated, What); }
  bool Malformed(std::string_view What) { return Fail(pxfMalformed, What); }
  bool Unsupported(std::string_view What) { return Fail(pxfUnsupported, What); }
  bool TooLarge(std::string_view What = "the image is larger than the limits allow") {
    return Fail(pxfTooLarge, What);
  }

  TProgressRec& Progress() { return fProgress; }
  const char* FormatName() const { return fFormatName; }

private:
  const char* fFormatName;
  TProgressRec& fProgress;
};

// The same for writers: "Targa: sides above 65535 pixels cannot be stored". A write that the
// system refused is recorded with the system's text ("GIF: No space left on device").
class TPxWriterBase {
public:
  TPxWriterBase(const char* FormatName, TProgressRec& Progress)
      : fFormatName(FormatName), fProgress(Progress) {}

  bool Fail(TPxFailureCode Code, std::string_view What) {
    std::string text(fFormatName);
    text += ": ";
    text += What;
    return fProgress.Fail(Code, text);
  }
  bool Unsupported(std::string_view What) { return Fail(pxfUnsupported, What); }
  bool TooLarge(std::string_view What) { return Fail(pxfTooLarge, What); }
  // A warning "<format>: <what>" for something the file will not hold; the save goes on.
  void Warn(std::string_view What) {
    std::string text(fFormatName);
    text += ": ";
    text += What;
    fProgress.Warn(text);
  }
  // Call right after the failed write, while errno still tells why.
  bool WriteFailed() {
    const int error = errno;
    return Fail(pxfIOError, error ? std::strerror(error) : "the data could not be written");
  }

  TProgressRec& Progress() { return fProgress; }
  const char* FormatName() const { return fFormatName; }

private:
  const char* fFormatName;
  TProgressRec& fProgress;
};

} // namespace pixkit
