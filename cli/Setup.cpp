#include "cli/Setup.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "container/DateiName.h"
#include "platform/file.h"
#include "platform/process.h"
#include "settings/Profile.h"

namespace {

// What a path is when it is not a regular file, in words.
std::string NotAFile(FileType type) {
  switch (type) {
    case FileType::Directory: return ErrnoMessage(EISDIR);
    case FileType::Fifo: return "a FIFO, not a file";
    case FileType::Socket: return "a socket, not a file";
    case FileType::CharDevice:
    case FileType::BlockDevice: return "a device, not a file";
    default: return "not a regular file";
  }
}

// Opens without waiting (a FIFO put in the file's place between our look and the open must not
// hang us) and checks again what was opened. "" or the reason.
std::string OpenCheck(const std::string& path, OpenMode mode) {
  const File file = File::Open(path, mode);
  if (!file.IsOpen()) return LastSystemError().message;
  const auto st = file.Status();
  if (!st) return LastSystemError().message;
  if (st->type != FileType::Regular) return NotAFile(st->type);
  return "";
}

bool IsHexRecord(const std::string& line) {
  return line.size() >= 11 && line[0] == ':' && line.find_first_not_of("0123456789ABCDEFabcdef", 1) == std::string::npos;
}

bool IsSectionStart(const std::string& line) {
  return line == "#Start PreLoader" || line == "#Start FlashLoader" || line == "#Start Firmware";
}

// A byte that no editor of settings writes: NUL and the control characters other than tab,
// line ends, vertical tab, form feed and the Ctrl-Z old editors ended a file with; DEL.
bool IsBinaryByte(unsigned char b) {
  if (b == 0x7F) return true;
  if (b >= 0x20) return false;
  return b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r' && b != 0x1A;
}

// UTF-16 by its byte-order mark, or by the NUL beside every ASCII character it holds.
std::string Utf16Kind(const std::string& head) {
  if (head.compare(0, 2, "\xFF\xFE") == 0) return "little-endian, by its byte-order mark";
  if (head.compare(0, 2, "\xFE\xFF") == 0) return "big-endian, by its byte-order mark";
  if (head.size() < 4 || head.size() % 2 != 0) return "";
  size_t evenNul = 0, oddNul = 0;
  for (size_t i = 0; i + 1 < head.size(); i += 2) {
    evenNul += head[i] == '\0';
    oddNul += head[i + 1] == '\0';
  }
  const size_t pairs = head.size() / 2;
  if (oddNul == pairs && evenNul == 0) return "little-endian";
  if (evenNul == pairs && oddNul == 0) return "big-endian";
  return "";
}

// What makes a file no settings file: bytes no editor of settings writes, UTF-16 text, the
// records of a HEX file, or a firmware container (a section start and HEX records in the
// section). "" when it reads as settings. A comment that names a marker is settings still.
std::string NotSettings(const std::string& path) {
  File file = File::Open(path, OpenMode::Read);
  if (!file.IsOpen()) return LastSystemError().message;
  // Settings files are small; the head of a binary or a container tells what it is.
  std::string head(1 << 16, '\0');
  const long long n = file.Read(head.data(), head.size());
  if (n < 0) return LastSystemError().message;
  head.resize(static_cast<size_t>(n));
  if (const std::string utf16 = Utf16Kind(head); !utf16.empty())
    return "it is UTF-16 text (" + utf16 + "), which settings are not read as; save it as UTF-8";
  for (size_t i = 0; i < head.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(head[i]);
    if (IsBinaryByte(b)) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", b);
      return std::string("it holds binary bytes, not settings: byte ") + byte + " at offset " + std::to_string(i);
    }
  }
  size_t start = 0;
  uint32_t lineNo = 0, sectionLine = 0;
  std::string section;
  bool anyText = false;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    ++lineNo;
    if (IsSectionStart(line)) {
      section = line;
      sectionLine = lineNo;
    } else if (line.rfind("#Ende", 0) == 0) {
      section.clear();
    }
    if (IsHexRecord(line)) {
      if (!section.empty())
        return "it is a firmware container, not settings: line " + std::to_string(lineNo) +
               " is a HEX record of the section \"" + section + "\" of line " + std::to_string(sectionLine);
      if (!anyText) return "it is an Intel HEX file, not settings: line " + std::to_string(lineNo) + " is a HEX record";
    }
    anyText = anyText || line.find_first_not_of(" \t\f\v\x1A") != std::string::npos;
  }
  return "";
}

}  // namespace

std::string SettingsFilePath(const std::string& iniOption) { return ProgramProfilePath(iniOption); }

std::string SettingsSection() { return ExecutableBaseName(); }

namespace {

std::string ReplaceAll(std::string text, const std::string& marker, const std::string& by) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + by.size()))
    text.replace(at, marker.size(), by);
  return text;
}

// `text` in lines of at most `width` columns (a longer word stands alone), every line after the
// first indented by `indent`.
std::string Wrapped(const std::string& text, size_t indent, size_t width) {
  std::istringstream words(text);
  std::string out, word;
  size_t column = indent;
  bool lineEmpty = true;
  while (words >> word) {
    if (!lineEmpty && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out;
}

}  // namespace

std::string HelpWithSettings(const std::string& help, size_t width) {
  // The places after --ini, in the order the search takes them.
  std::string text = "Without --ini:";
  std::string now;
  const std::vector<ProfilePlace> places = ProgramProfilePlaces("");
  for (size_t i = 1; i < places.size(); ++i) {
    text += (i == 1 ? " " : ", else ") + places[i].sWhere;
    if (places[i].fTaken) now = places[i].sPath;
  }
  text += "; now " + now + ".";

  std::string result = ReplaceAll(help, "{section}", SettingsSection());
  const size_t at = result.find("{settings}");
  if (at == std::string::npos) return result;
  const size_t lineStart = result.rfind('\n', at);
  const size_t column = at - (lineStart == std::string::npos ? 0 : lineStart + 1);
  return result.replace(at, 10, Wrapped(text, column, width));
}

std::string SettingsFileProblem(const std::string& path) {
  const auto st = PathStatus(path);
  if (!st) {
    // A file that is not there yet is fine: the settings start from their defaults.
    if (LastSystemError().value == ENOENT) return "";
    return LastSystemError().message;
  }
  // Opening a FIFO would wait for a writer for ever, and a serial device would move its lines.
  if (st->type != FileType::Regular) return NotAFile(st->type);
  // The settings layer would read an unreadable file as empty and go on with the defaults,
  // which is not what the user who named the file meant.
  if (std::string problem = OpenCheck(path, OpenMode::Read); !problem.empty()) return problem;
  return NotSettings(path);
}

std::string SettingsWriteProblem(const std::string& path) {
  if (const auto here = PathStatus(path, false)) {
    if (here->type != FileType::Link) return "";
    // A link (a dotfiles setup) is followed: the writer replaces the file it leads to, and the
    // link stays. Where it leads nowhere, the first write would put a file in the link's place.
    if (PathStatus(path)) return "";
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(std::filesystem::u8path(path), ec).u8string();
    return "a symbolic link to " + (ec ? std::string("a file") : target) +
           ", which does not exist; create that file, or name the settings file with --ini";
  }
  const std::string folder = TDateiName(path).GetDir();
  // Only the per-user folder is made by the first write; anywhere else the run would end with
  // settings that cannot be stored.
  const std::string userFolder = UserSettingsDirectory();
  if (!userFolder.empty() && path.rfind(userFolder, 0) == 0) return "";
  if (!folder.empty() && !PathStatus(folder)) return "the folder " + folder + " does not exist";
  return "";
}

std::string SettingsFolderProblem(const std::string& path) {
  std::string folder = TDateiName(path).GetDir();
  if (folder.empty()) folder = ".";
  // A folder that is not there yet is made by the first write, or refused elsewhere.
  const auto st = PathStatus(folder);
  if (!st || st->type != FileType::Directory) return "";
  // The settings are replaced through a new file beside them, so the folder must take one.
  if (!MayWrite(folder))
    return "the folder " + folder +
           " cannot be written: the settings this run changes (the reset timings it writes back, the last container) are not kept";
  return "";
}

std::string LogFileProblem(const std::string& path) {
  const auto here = PathStatus(path, false);
  if (here && here->type == FileType::Link && !PathStatus(path)) {
    // Creating the log would create a file wherever the link points.
    if (LastSystemError().value == ENOENT) return "a symbolic link to a file that does not exist";
    return LastSystemError().message;
  }
  if (const auto st = PathStatus(path); st && st->type != FileType::Regular) return NotAFile(st->type);
  // The log loses lines it cannot write without a word, so ask before the run.
  return OpenCheck(path, OpenMode::Append);
}
