// quiverbook-cli formats [--mime]
//
// The format registry as a table, or with --mime the MIME types of the formats that can be
// read (the MimeType= line of the desktop entry is built from it). A format counts as readable
// or writable only when the I/O layer has the reader or writer as well as the registry entry:
// several registered formats are known by their content but have no codec here.
#include <algorithm>
#include <cctype>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "io/pixio_formats.h"
#include "io/pixio_table.h"

namespace qbcli {

using namespace pixkit;

namespace {

struct FormatMime {
  TIOFileType type;
  const char* types; // ';'-separated
};

// The MIME types under which desktops know the files of each readable format.
const FormatMime kMimeTypes[] = {
    {ioTIFF, "image/tiff"},
    {ioGIF, "image/gif"},
    {ioJPEG, "image/jpeg"},
    {ioPCX, "image/vnd.zbrush.pcx;image/x-pcx"},
    {ioBMP, "image/bmp;image/x-bmp"},
    {ioICO, "image/vnd.microsoft.icon;image/x-icon"},
    {ioCUR, "image/x-win-bitmap"},
    {ioPNG, "image/png;image/apng"},
    {ioTGA, "image/x-tga"},
    {ioPXM, "image/x-portable-anymap;image/x-portable-bitmap;image/x-portable-graymap;"
            "image/x-portable-pixmap"},
    {ioWBMP, "image/vnd.wap.wbmp"},
    {ioWEBP, "image/webp"},
};

struct FormatRow {
  std::string name, extensions, description;
  bool read = false, write = false, multiFrame = false;
  TIOFileType type = ioUnknown;
};

std::vector<FormatRow> Rows() {
  std::vector<FormatRow> rows;
  for (const TPxFileFormatInfo& info : FileFormatList()) {
    if (info.Extensions.empty()) continue; // reachable only by code, not by file
    FormatRow row;
    row.type = info.FileType;
    row.name = FormatReasonName(info.FileType);
    row.description = info.FullName;
    for (char c : info.Extensions)
      row.extensions += c == ';' ? ',' : char(std::tolower(static_cast<unsigned char>(c)));
    const TPxFormatRow* table = FindFormatRow(info.FileType);
    // Plug-in formats have no row: their callbacks are the codec.
    row.read = info.CanRead() && (!table || table->Load);
    row.write = info.CanWrite() && (!table || table->Save);
    row.multiFrame = table && table->Module && table->Module->CountFrames;
    rows.push_back(row);
  }
  return rows;
}

// The extensions come last: camera raw alone lists dozens.
void PrintTable(const std::vector<FormatRow>& rows) {
  size_t nameWidth = 4, textWidth = 11;
  for (const FormatRow& r : rows) {
    nameWidth = std::max(nameWidth, r.name.size());
    textWidth = std::max(textWidth, r.description.size());
  }
  auto yes = [](bool b) { return b ? "yes" : "no"; };
  std::cout << std::left << std::setw(int(nameWidth)) << "Name"
            << "  Read  Write  Multi-frame  " << std::setw(int(textWidth)) << "Description"
            << "  Extensions\n";
  for (const FormatRow& r : rows)
    std::cout << std::setw(int(nameWidth)) << r.name << "  " << std::setw(4) << yes(r.read) << "  "
              << std::setw(5) << yes(r.write) << "  " << std::setw(11) << yes(r.multiFrame) << "  "
              << std::setw(int(textWidth)) << r.description << "  " << r.extensions << "\n";
}

void PrintMime(const std::vector<FormatRow>& rows) {
  std::string line;
  for (const FormatRow& r : rows) {
    if (!r.read) continue;
    for (const FormatMime& m : kMimeTypes)
      if (m.type == r.type) line += std::string(m.types) + ";";
  }
  std::cout << line << "\n";
}

} // namespace

int RunFormats(const std::vector<std::string>& args) {
  bool mime = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--mime")
      mime = true;
    else
      return UsageError("formats", "unknown argument: " + args[i]);
  }
  const std::vector<FormatRow> rows = Rows();
  mime ? PrintMime(rows) : PrintTable(rows);
  return kExitOk;
}

} // namespace qbcli
