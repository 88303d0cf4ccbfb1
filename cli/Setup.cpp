#include "cli/Setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "container/DateiName.h"

std::string SettingsFilePath(const std::string& iniOption) {
  if (!iniOption.empty()) return iniOption;
  return TDateiName(ExecutablePath()).GetPathWithExt(".ini");
}

std::string SettingsSection() { return TDateiName(ExecutablePath()).GetName(); }

std::string SettingsFileProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A file that is not there yet is fine: the settings start from their defaults.
    if (errno == ENOENT) return "";
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // The settings layer would read an unreadable file as empty and go on with the defaults,
  // which is not what the user who named the file meant.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "";
}

std::string LogFileProblem(const std::string& path) {
  // The log loses lines it cannot write without a word, so ask before the run.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "";
}
