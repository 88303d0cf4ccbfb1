#include "settings/ErrorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/process.h"

namespace {

std::string LogNameOrDefault(const std::string& sFileName) {
  if (!sFileName.empty()) return sFileName;
  return ExecutablePathWithExt(".log");
}

// Date and time as the user's locale writes them; the program sets LC_TIME from the
// environment once at its start.
struct Stamp {
  std::string sDate, sTime;
};

Stamp Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[128], time[128];
  if (std::strftime(date, sizeof date, "%x", &local) == 0) date[0] = '\0';
  if (std::strftime(time, sizeof time, "%X", &local) == 0) time[0] = '\0';
  return {date, time};
}

// Without any write bit the file is write-protected, for root as well: the read-only
// attribute of Windows binds everyone, and the log must not be deleted or grown then.
bool NoWriteBits(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool IsWriteProtected(const std::string& sFileName) {
  struct stat st;
  return ::stat(sFileName.c_str(), &st) == 0 &&
         ((st.st_mode & 0222) == 0 || ::access(sFileName.c_str(), W_OK) != 0);
}

std::string FirstLine() {
  const Stamp stamp = Now();
  return "neu angelegt am: " + stamp.sDate + " / " + stamp.sTime;
}

}  // namespace

TErrorLog::TErrorLog(bool fLogOn, const std::string& sFileName)
    : sFileName(LogNameOrDefault(sFileName)), fLogOn(fLogOn), fLibrary(false) {
  // Every start begins a fresh log, whether it is switched on or not. A write-protected log
  // stays, as Windows will not delete a read-only file; unlink would not ask.
  if (Exists() && !IsWriteProtected(this->sFileName)) ::unlink(this->sFileName.c_str());
  if (!Exists()) WriteLine(FirstLine());
}

TErrorLog::TErrorLog(NoLogFile) : fLogOn(false), fLibrary(false) {}

TErrorLog::TErrorLog(LibraryLog, const std::string& sFileName)
    : sFileName(LogNameOrDefault(sFileName)), fLogOn(true), fLibrary(true) {
  if (!Exists()) WriteLine(FirstLine());
}

bool TErrorLog::Trace(const std::string& sFile, const std::string& sLine,
                      const std::string& sFunction, const std::string& sText) {
  if (!fLogOn || fLibrary) return true;
  std::lock_guard<std::mutex> lock(mWrite);
  // Stamped under the lock, so that the times in the file never go back.
  const Stamp stamp = Now();
  return AppendLine(stamp.sDate + '\t' + stamp.sTime + '\t' + sFile + '\t' + sLine + '\t' +
                    sFunction + '\t' + sText);
}

bool TErrorLog::WriteLine(const std::string& sText) {
  if (!fLogOn) return true;
  std::lock_guard<std::mutex> lock(mWrite);
  return AppendLine(sText);
}

// One open-append-close per line: nothing stays buffered if the program dies right after.
bool TErrorLog::AppendLine(const std::string& sText) {
  if (WriteToFile(sText + "\r\n")) return true;
  if (!fFailureReported) {
    // A full disk or a lost folder would otherwise leave an empty log and no word of why.
    fFailureReported = true;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write the log file %s: %s\n",
                 ExecutableBaseName().c_str(), sFileName.c_str(),
                 std::strerror(error));
  }
  return false;
}

bool TErrorLog::WriteToFile(const std::string& line) {
  // O_NONBLOCK: a FIFO without reader at the log's place must not hang the download.
  const int fd = ::open(sFileName.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  if (NoWriteBits(fd)) {
    ::close(fd);
    errno = EACCES;
    return false;
  }
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n == 0 ? EIO : errno;
      ::close(fd);
      errno = error;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

bool TErrorLog::Exists() const {
  const int fd = ::open(sFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Only a regular file is a log: never take /dev/null or a directory for an old log to delete.
  const bool isFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return isFile;
}
