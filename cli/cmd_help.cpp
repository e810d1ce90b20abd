// quiverbook-cli: -h/--help, help COMMAND, --version and the one-line usage hints.
#include <iostream>

#include "cli.h"

#ifndef QB_VERSION
// Stands in only when the build passes no QB_VERSION of its own. A value from the build has to
// expand to a string literal, quotes included, because Version() returns it as a const char*.
#define QB_VERSION "unknown"
#endif

namespace qbcli {

namespace {

// One row of the command table. The three pointers refer to string literals, so nothing is owned
// or freed, and name may not be null because FindCommand compares a std::string with it.
struct CommandHelp {
  const char* name;
  // Holds no trailing line break, since each printer appends its own ending. A long one may break
  // inside, as pack's does, and then brings the indentation of its next line along.
  const char* synopsis; // one line, after "quiverbook-cli "
  // Ends with a line break of its own: PrintCommandHelp adds nothing after it.
  const char* details;  // the lines of "help COMMAND"
};

// The single source for the command list, the per-command help and the usage hints; row order is
// the order PrintUsage lists them in. Ranges and defaults in the texts are copies kept by hand:
// the 2 to 256 of --colors, for example, is enforced in ParseConvertArgs, so a change there needs
// one here. Without QB_HAVE_CAPTURE the capture row is absent, and "help capture" ends as an
// unknown command.
const CommandHelp kCommands[] = {
    {"info", "info [--all] [--json] FILE...",
     "Prints key=value lines about each file: Format (the format's name), FileType (its code),\n"
     "Width, Height, BitsPerSample, SamplesPerPixel, ImageCount, DpiX, DpiY, PixelFormat and\n"
     "HasAlpha of the first frame. Several files give one block each, starting with File=.\n"
     "  --all   every frame as well: a Frame=N line, then that frame's keys\n"
     "  --json  one JSON object per file and line instead of key=value lines\n"
     "A file that cannot be loaded is reported on stderr; the others are still printed.\n"},
    {"frames", "frames FILE", "Prints the number of frames or pages of FILE.\n"},
    {"formats", "formats [--mime]",
     "Prints the formats as a table: name, extensions, whether they can be read, written and\n"
     "hold several frames, and the description.\n"
     "  --mime  the MIME types of the readable formats, separated by ';'\n"},
    {"convert",
     "convert IN OUT [OPTIONS] | convert --to EXT --out-dir DIR [-j N] [OPTIONS] FILE...",
     "Loads IN (frame N, default 0), applies the options and saves it in the format of OUT's\n"
     "extension. IN may be - (standard input); OUT may be - (standard output, with --to).\n"
     "With --out-dir every FILE becomes DIR/NAME.EXT, N files at a time (default: every core);\n"
     "a file that fails is reported and the others go on. A progress bar is drawn on stderr\n"
     "when it is a terminal.\n"
     "  --frame N              the frame or page to load\n"
     "  --resize WxH[:FILTER]  resample; a side of 0 follows the other side's proportion;\n"
     "                         FILTER is none (default), triangle, bicubic, lanczos3 or mitchell\n"
     "  --depth 1|8|24|32      black and white, 256-colour palette, true colour, with alpha\n"
     "  --colors N             reduce to a palette of N colours (2 to 256)\n"
     "  --compress C           TIFF compression: none, lzw, packbits, deflate, jpeg, g3 or g4;\n"
     "                         for PNG the deflate level 0 to 9 (default 7, adaptive filters)\n"
     "  --quality N            JPEG and WebP quality from 1 to 100 (also for TIFF pages in JPEG)\n"
     "  --lossless             WebP: lossless\n"
     "  --to EXT               the output format for - and --out-dir (png, jpg, tif, ...)\n"
     "  --threads N            threads one conversion may use (default: every core)\n"
     "  -v, --verbose          after a batch, one line with the count, the time and the\n"
     "                         threads that converted files\n"},
    {"unpack", "unpack IN OUTPATTERN",
     "Writes every frame or page of IN to its own file. OUTPATTERN holds one %d (or %Nd, %0Nd)\n"
     "for the frame number from 0, e.g. frame_%03d.png; %% is a percent sign.\n"},
    {"pack",
     "pack OUT IN... [--delay MS|--delays LIST] [--loop N|none] [--sizes LIST] [--compress C]\n"
     "     [--quality N] [--lossless]",
     "Writes every frame of each input, in order, into OUT: a multi-page TIFF (.tif), an\n"
     "animated GIF (.gif), PNG (.png) or WebP (.webp), looping without end unless --loop says\n"
     "otherwise, or a multi-image icon (.ico).\n"
     "  --delay MS      animations: the time each frame is shown, in milliseconds (frames from\n"
     "                  animations keep their own times without it, others show 100 ms)\n"
     "  --delays LIST   one time per frame (0,100,250); the last holds for the rest\n"
     "  --loop N|none   animations: 0 plays without end (the default), N plays N times in all,\n"
     "                  1 or none once (GIF: no looping extension)\n"
     "  --quality N     WebP: encoder quality from 1 to 100 (default 80)\n"
     "  --lossless      WebP: lossless frames\n"
     "  --sizes LIST    ICO: every frame resampled to each side (16,32,48,256)\n"
     "  --compress C    TIFF compression (as for convert), --quality N for JPEG pages\n"},
#ifdef QB_HAVE_CAPTURE
    {"capture", "capture OUT [--source screen|primary|window|client] [--cursor] [--delay MS]",
     "Captures the X screen (or the primary monitor, the foreground window or its client area)\n"
     "after a delay in milliseconds and saves it in the format of OUT's extension.\n"},
#endif
    {"help", "help [COMMAND]", "Prints the usage of every command, or the details of one.\n"},
};

// Exact, case-sensitive match by linear search. The result points into the static table and stays
// valid for the whole run; null means no such command, which an empty name also gives.
const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

} // namespace

const char* Version() {
  return QB_VERSION;
}

// Writes only to stderr, so a bad convert call that was meant to send image bytes to standard
// output puts no text among them. Handing back the exit status lets callers report and leave in
// one return statement.
int UsageError(const std::string& command, const std::string& problem) {
  std::cerr << "quiverbook-cli: " << problem << "\n";
  if (const CommandHelp* c = FindCommand(command))
    std::cerr << "usage: quiverbook-cli " << c->synopsis << " (more: quiverbook-cli help "
              << c->name << ")\n";
  else
    std::cerr << "usage: quiverbook-cli COMMAND [ARGS...] (the commands: quiverbook-cli --help)\n";
  return kExitUsage;
}

void PrintUsage() {
  std::cout << "usage: quiverbook-cli COMMAND [ARGS...]\n"
               "       quiverbook-cli -h | --help | --version\n\n"
               "Commands:\n";
  for (const CommandHelp& c : kCommands) std::cout << "  quiverbook-cli " << c.synopsis << "\n";
  std::cout << "\nExit status: 0 success, 1 a load, save or capture failed (the reason on\n"
               "stderr), 2 bad usage. 'quiverbook-cli help COMMAND' describes one command.\n";
}

// The lookup comes before any output, so on false nothing has been printed and the caller can
// still report the problem by itself.
bool PrintCommandHelp(const std::string& command) {
  const CommandHelp* c = FindCommand(command);
  if (!c) return false;
  std::cout << "usage: quiverbook-cli " << c->synopsis << "\n\n" << c->details;
  return true;
}

// Expects the command name in args[0], so the sizes count it: "help" alone is 1 and lists
// everything, "help convert" is 2, and "help convert info" is 3 and is refused.
int RunHelp(const std::vector<std::string>& args) {
  if (args.size() == 1) {
    PrintUsage();
    return kExitOk;
  }
  if (args.size() > 2) return UsageError("help", "help takes at most one command");
  // The hint is looked up under "help", not under the mistyped name, so the user sees the synopsis
  // of help itself and the exit status is 2.
  if (!PrintCommandHelp(args[1])) return UsageError("help", "unknown command: " + args[1]);
  return kExitOk;
}

} // namespace qbcli
