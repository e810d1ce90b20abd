// The format table: one row per format that the I/O layer knows, with what its module knows about
// its files (formats/codec.h) and the TPixIO entry points that load and save it. The ...ByType
// dispatch of TPixIO, the content detection, CountFileFrames and the parameter-only reads are
// lookups in it; a format without a row, or a row without a reader or writer, ends the operation
// with Aborting set. Plug-in formats live in the registry (pixio_formats.h) instead.
#pragma once

#include <span>
#include <string>

#include "base/pxstreams.h"
#include "formats/codec.h"
#include "model/pxtypes.h"

namespace pixkit {

class TPixIO;

// A TPixIO stream entry point: the whole load (true on success) or save (Aborting tells).
using TPxLoadEntry = bool (*)(TPixIO& IO, TPxStream& Stream);
using TPxSaveEntry = void (*)(TPixIO& IO, TPxStream& Stream);

struct TPxFormatRow {
  TIOFileType FileType = ioUnknown;
  const TPxFormatModule* Module = nullptr; // null: nothing is known about its files
  TPxLoadEntry Load = nullptr;             // null: no reader
  TPxSaveEntry Save = nullptr;             // null: no writer
};

// The row of a format code, or null.
const TPxFormatRow* FindFormatRow(TIOFileType FileType);
// Every row, in the order of the table.
std::span<const TPxFormatRow> FormatRows();

// One step of the content detection: the format it names and its test.
struct TPxDetectStep {
  TIOFileType FileType = ioUnknown; // ioUnknown: the step asks the plug-in formats
  TPxProbeTest Test = nullptr;
};
// The content tests in the order they are tried; the first that matches names the format.
std::span<const TPxDetectStep> DetectionOrder();

// The name that starts the failure reasons of a format: the module's short name, else the
// registry's full name, else "format N".
std::string FormatReasonName(TIOFileType FileType);

} // namespace pixkit
