/*
 * Turns a failure code into a fixed English name, which TPxFailure::Describe falls back on; values
 * outside the enum give "unknown failure".
 */
#include "base/pxfailure.h"

namespace pixkit {

const char* PxFailureCodeName(TPxFailureCode Code) {
  switch (Code) {
  case pxfNone: return "no failure";
  case pxfTruncated: return "truncated";
  case pxfMalformed: return "malformed";
  case pxfUnsupported: return "unsupported";
  case pxfTooLarge: return "too large";
  case pxfIOError: return "I/O error";
  case pxfCancelled: return "cancelled";
  }
  return "unknown failure";
}

} // namespace pixkit
