// quiverbook-cli: what the command files share (exit codes, failure and usage lines, the
// commands that live in their own files).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pixkit {
class TPixIO;
}

namespace qbcli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints "quiverbook-cli: REASON" on stderr; returns kExitFailed.
int Fail(const std::string& reason);
// Why the last operation of io failed, in one line (Fallback when it says nothing).
std::string ReasonOf(const pixkit::TPixIO& io, const char* fallback);
// Loads File (frame ImageIndex of io's parameters) with content detection: "" when it loaded,
// else the line that says why not ("cannot open F", "cannot load F: PNG: ...").
std::string LoadWithReason(pixkit::TPixIO& io, const std::filesystem::path& file);
// Saves io's image in the format of File's extension: "" when it was written, else the line
// that says why not ("cannot save F: ...").
std::string SaveWithReason(pixkit::TPixIO& io, const std::filesystem::path& file);
// Prints what the last save left out although it succeeded, one "warning:" line each.
void PrintWarnings(const pixkit::TPixIO& io, const std::string& target);
// A whole decimal number in [Low, High], or false.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value);
// Prints the problem and a one-line hint (the command's synopsis and where to find more) on
// stderr; returns kExitUsage. An empty or unknown command gives the general hint.
int UsageError(const std::string& command, const std::string& problem);

// The project version, as CMake knows it.
const char* Version();

// Each takes the whole argument list, the command name first, and returns the exit status.
int RunHelp(const std::vector<std::string>& args);    // help [COMMAND]
int RunInfo(const std::vector<std::string>& args);    // cmd_info.cpp
int RunFormats(const std::vector<std::string>& args); // cmd_formats.cpp
int RunConvert(const std::vector<std::string>& args); // cmd_convert.cpp
int RunUnpack(const std::vector<std::string>& args);  // cmd_unpack.cpp

// The usage of every command (for -h and --help) or of one; false for an unknown command.
void PrintUsage();
bool PrintCommandHelp(const std::string& command);

} // namespace qbcli
