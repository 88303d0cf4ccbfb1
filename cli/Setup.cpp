#include "cli/Setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "container/DateiName.h"
#include "platform/process.h"
#include "settings/Profile.h"

namespace {

// What a path is when it is not a regular file, in words.
std::string NotAFile(mode_t mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "a FIFO, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
  return "not a regular file";
}

// Opens without waiting (a FIFO put in the file's place between our look and the open must not
// hang us) and checks again what was opened. "" or the reason.
std::string OpenCheck(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  std::string problem;
  if (::fstat(fd, &st) != 0) problem = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) problem = NotAFile(st.st_mode);
  ::close(fd);
  return problem;
}

// What makes a file no settings file: binary bytes, or the lines of a firmware container (its
// markers, header and records). "" when it reads as settings.
std::string NotSettings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  // Settings files are small; the head of a binary or a container tells what it is.
  std::string head(1 << 16, '\0');
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (n < 0) return std::strerror(errno);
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
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A file that is not there yet is fine: the settings start from their defaults.
    if (errno == ENOENT) return "";
    return std::strerror(errno);
  }
  // Opening a FIFO would wait for a writer for ever, and a serial device would move its lines.
  if (!S_ISREG(st.st_mode)) return NotAFile(st.st_mode);
  // The settings layer would read an unreadable file as empty and go on with the defaults,
  // which is not what the user who named the file meant.
  if (std::string problem = OpenCheck(path, O_RDONLY); !problem.empty()) return problem;
  return NotSettings(path);
}

std::string SettingsWriteProblem(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link; name the file it leads to";
    return "";
  }
  const std::string folder = TDateiName(path).GetDir();
  // Only the per-user folder is made by the first write; anywhere else the run would end with
  // settings that cannot be stored.
  const std::string userFolder = UserSettingsDirectory();
  if (!userFolder.empty() && path.rfind(userFolder, 0) == 0) return "";
  if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) return "the folder " + folder + " does not exist";
  return "";
}

std::string LogFileProblem(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    // Creating the log would create a file wherever the link points.
    if (errno == ENOENT) return "a symbolic link to a file that does not exist";
    return std::strerror(errno);
  }
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotAFile(st.st_mode);
  // The log loses lines it cannot write without a word, so ask before the run.
  return OpenCheck(path, O_WRONLY | O_CREAT | O_APPEND);
}
