// Writing the descriptive metadata of a page: the EXIF tags of the page IFD, the EXIF, GPS and
// interoperability directories with the user comment and the maker note, and whole EXIF blocks
// (a TIFF structure without image data) for the JPEG and PNG writers.
//
// Sub-directories are written as they are finished: each one's out-of-line values go to a
// memory stream first, the directory is written at an even position of the output stream, its
// offsets are moved to where that memory stream lands right behind it (RelocateIFD), and the
// values follow. Offsets inside a maker note whose offsets count from the enclosing TIFF header
// move with it (see tagshandler.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/pxstreams.h"
#include "meta/tiffdirwriter.h"

namespace pixkit {

class TIOParams;

// The largest TIFF block an APP1 segment holds after its "Exif\0\0" header
// (65535 - 2 length bytes - 6 header bytes).
constexpr size_t kExifMaxJpegBlock = 65527;

// Adds the EXIF tags of the page IFD to Writer (description, resolution, orientation, software,
// rating and XP texts, make, model, date, artist, colour tags, copyright) and writes the EXIF,
// GPS and interoperability directories into Stream at its position, adding their pointers to
// Writer. Offsets are positions of Stream. Warning collects what was left out (e.g. a maker
// note too large to keep); a failed write sets Aborting.
void WriteExifTags(TPxTIFFIFDWriter& Writer, TPxStream& Stream, const TIOParams& Params,
                   bool& Aborting, std::string* Warning = nullptr);

// The directory at IFDPosition of Stream (count, entries, in the given byte order) had its
// out-of-line values collected in DataStream from position 0, which is now appended to Stream
// at position Distance: every out-of-line offset is moved by Distance, sub-directories held in
// DataStream (EXIF, GPS, interoperability pointers) are corrected first, and maker notes with
// offsets counted from the enclosing TIFF header are relocated. The position of Stream is kept.
// False when an entry cannot be read or an offset would pass 4 GiB - 1; pointer loops and
// nesting deeper than a few levels are not followed.
bool RelocateIFD(TPxStream& Stream, TPxStream& DataStream, bool LittleEndian, int64_t Distance,
                 int64_t IFDPosition);
// The same for a directory still held as entries (the page IFD of the writer).
bool RelocateEntries(std::vector<TTIFFTAG>& Entries, TPxStream& DataStream, bool LittleEndian,
                     int64_t Distance);

// A complete EXIF block: the TIFF header, IFD0 with the page tags (no image data) and the
// EXIF, GPS and interoperability directories, in the given byte order; with ThumbnailJpeg (a
// JPEG stream the caller encoded) also IFD1 holding it. A block longer than MaxSize is first
// built again without the thumbnail; when it still does not fit, Out is emptied, Warning says
// why and the result is false (the caller saves without it). Warning also lists parts left out
// of a block that was built.
bool PxBuildExifBlock(const TIOParams& Params, bool LittleEndian, std::vector<uint8_t>& Out,
                      std::string& Warning, size_t MaxSize = kExifMaxJpegBlock,
                      const std::vector<uint8_t>& ThumbnailJpeg = {});
// In the byte order of the block the parameters were read from (the one a maker note that
// follows the enclosing order needs), little-endian otherwise.
bool PxBuildExifBlock(const TIOParams& Params, std::vector<uint8_t>& Out, std::string& Warning,
                      size_t MaxSize = kExifMaxJpegBlock,
                      const std::vector<uint8_t>& ThumbnailJpeg = {});

// The orientation a writer stores: 1 when a reader already turned the pixels upright,
// otherwise the EXIF orientation (values outside 1..8 give 1).
int PxOrientationToWrite(const TIOParams& Params);

} // namespace pixkit
