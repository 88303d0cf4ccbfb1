#include "cli/Setup.h"

#include <cerrno>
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

// What makes a file no settings file: binary bytes, or the lines of a firmware container (its
// markers, header and records). "" when it reads as settings.
std::string NotSettings(const std::string& path) {
  File file = File::Open(path, OpenMode::Read);
  if (!file.IsOpen()) return LastSystemError().message;
  // Settings files are small; the head of a binary or a container tells what it is.
  std::string head(1 << 16, '\0');
  const long long n = file.Read(head.data(), head.size());
  if (n < 0) return LastSystemError().message;
  head.resize(static_cast<size_t>(n));
  for (const char c : head) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n' && b != 0x1A) || b == 0x7F)
      return "it holds binary bytes, not settings";
  }
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    const bool record = line.size() >= 11 && line[0] == ':' &&
                        line.find_first_not_of("0123456789ABCDEFabcdef", 1) == std::string::npos;
    if (record || line == "#Ende" || line.rfind("#Start ", 0) == 0 || line.rfind("#Device=", 0) == 0)
      return "it is a firmware container or a HEX file, not settings";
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
