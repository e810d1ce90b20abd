// quiverbook-cli info [--all] [--json] FILE...
//
// key=value lines (or one JSON object per file) about the loaded image: the format by name and
// code, the sizes and sample layout, the frame count, and with --all every frame's own keys.
// A file that cannot be loaded is reported and the others are still printed; the exit status
// is 1 when any failed.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli.h"
#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "io/pixio_multi.h"
#include "io/pixio_table.h"
#include "metadata_print.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace qbcli {

using namespace pixkit;

namespace {

const char* PixelFormatName(TPxPixelFormat format) {
  switch (format) {
  case pxNull:
    return "pxNull";
  case px1g:
    return "px1g";
  case px8p:
    return "px8p";
  case px8g:
    return "px8g";
  case px16g:
    return "px16g";
  case px24RGB:
    return "px24RGB";
  case px32f:
    return "px32f";
  case pxCMYK:
    return "pxCMYK";
  case px48RGB:
    return "px48RGB";
  case pxCIELab:
    return "pxCIELab";
  case px32RGB:
    return "px32RGB";
  }
  return "unknown";
}

// One key and its value, numbers kept apart from texts for the JSON form.
struct Field {
  std::string key;
  std::string value;
  bool isText = false;
};
using Fields = std::vector<Field>;

Field Number(const char* key, long long value) {
  return {key, std::to_string(value), false};
}
Field Text(const char* key, std::string value) {
  return {key, std::move(value), true};
}

// The keys of the frame that io holds.
Fields FrameFields(TPixIO& io) {
  TIOParams& p = io.Params();
  TPxBitmap& image = *io.PxBitmap();
  return {Number("Width", p.Width()),
          Number("Height", p.Height()),
          Number("BitsPerSample", p.BitsPerSample),
          Number("SamplesPerPixel", p.SamplesPerPixel),
          Number("DpiX", p.DpiX),
          Number("DpiY", p.DpiY),
          Text("PixelFormat", PixelFormatName(image.PixelFormat())),
          Number("HasAlpha", image.HasAlphaChannel() ? 1 : 0)};
}

// What is known about a file: its keys (in the order printed), its frames' keys with --all,
// or the reason it could not be loaded.
struct FileInfo {
  std::string file;
  Fields fields;
  std::vector<Fields> frames;
  std::string failure;
};

FileInfo Describe(const std::filesystem::path& file, bool allFrames) {
  FileInfo info{file.string(), {}, {}, {}};
  TPixIO io;
  if (std::string why = LoadWithReason(io, file); !why.empty()) {
    info.failure = why;
    return info;
  }
  TIOParams& p = io.Params();
  Fields frame = FrameFields(io);
  info.fields = {Text("Format", FormatReasonName(p.FileType)), Number("FileType", p.FileType)};
  // The order of the older single-file output: sizes and samples, then ImageCount.
  info.fields.insert(info.fields.end(), frame.begin(), frame.begin() + 4);
  info.fields.push_back(Number("ImageCount", p.ImageCount()));
  info.fields.insert(info.fields.end(), frame.begin() + 4, frame.end());
  for (MetadataField& m : MetadataFields(p)) info.fields.push_back({m.key, m.value, m.isText});
  if (!allFrames) return info;

  int count = 1;
  try {
    count = std::max(CountFileFrames(file), 1);
  } catch (const std::system_error&) {
    // The file loaded a moment ago; one frame is all that can be said now.
  }
  info.frames.push_back(std::move(frame));
  TPxGifFrameCache gifFrames; // a GIF's frames are read in one pass, each from the one before
  for (int k = 1; k < count; ++k) {
    TPixIO next;
    next.GifFrameCache = &gifFrames;
    next.Params().SetImageIndex(k);
    if (std::string why = LoadWithReason(next, file); !why.empty()) {
      info.failure = why + " (frame " + std::to_string(k) + ")";
      break;
    }
    info.frames.push_back(FrameFields(next));
  }
  return info;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string JsonObject(const Fields& fields) {
  std::string out = "{";
  for (const Field& f : fields) {
    if (out.size() > 1) out += ",";
    out += JsonString(f.key) + ":" + (f.isText ? JsonString(f.value) : f.value);
  }
  return out + "}";
}

void PrintJson(const FileInfo& info) {
  Fields head = {Text("File", info.file)};
  head.insert(head.end(), info.fields.begin(), info.fields.end());
  if (!info.failure.empty()) head.push_back(Text("Error", info.failure));
  std::string object = JsonObject(head);
  if (!info.frames.empty()) {
    object.pop_back();
    object += ",\"Frames\":[";
    for (size_t k = 0; k < info.frames.size(); ++k)
      object += (k ? "," : "") + JsonObject(info.frames[k]);
    object += "]}";
  }
  std::cout << object << "\n";
}

void PrintLines(const Fields& fields) {
  for (const Field& f : fields) std::cout << f.key << "=" << f.value << "\n";
}

void PrintText(const FileInfo& info, bool withName) {
  if (withName) std::cout << "File=" << info.file << "\n";
  PrintLines(info.fields);
  for (size_t k = 0; k < info.frames.size(); ++k) {
    std::cout << "Frame=" << k << "\n";
    PrintLines(info.frames[k]);
  }
}

} // namespace

int RunInfo(const std::vector<std::string>& args) {
  bool all = false, json = false;
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--all")
      all = true;
    else if (args[i] == "--json")
      json = true;
    else if (args[i].size() > 1 && args[i][0] == '-')
      return UsageError("info", "unknown option: " + args[i]);
    else
      files.push_back(args[i]);
  }
  if (files.empty()) return UsageError("info", "info takes at least one file");

  int status = kExitOk;
  for (size_t i = 0; i < files.size(); ++i) {
    FileInfo info = Describe(files[i], all);
    if (json) {
      PrintJson(info);
    } else {
      if (i > 0) std::cout << "\n";
      PrintText(info, files.size() > 1);
    }
    std::cout.flush();
    if (!info.failure.empty()) status = Fail(info.failure);
  }
  return status;
}

} // namespace qbcli
