#include "settings/ErrorLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/calendar.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/settings_dir.h"

namespace {

std::string LogNameOrDefault(const std::string& sFileName) {
  if (!sFileName.empty()) return sFileName;
  return UserStateFile(ExecutableBaseName() + ".log");
}

// Date and time as the user's locale writes them; the program sets LC_TIME from the
// environment once at its start.
struct Stamp {
  std::string sDate, sTime;
};

Stamp Now() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTime(now);
  char date[128], time[128];
  if (std::strftime(date, sizeof date, "%x", &local) == 0) date[0] = '\0';
  if (std::strftime(time, sizeof time, "%X", &local) == 0) time[0] = '\0';
  return {date, time};
}

// Without any write bit the file is write-protected, for root as well: the read-only
// attribute of Windows binds everyone, and the log must not be deleted or grown then.
bool NoWriteBits(const File& file) {
  const auto st = file.Status();
  return st && st->type == FileType::Regular && st->writeProtected;
}

bool IsWriteProtected(const std::string& sFileName) {
  const auto st = PathStatus(sFileName);
  return st && (st->writeProtected || !MayWrite(sFileName));
}

std::string FirstLine() {
  const Stamp stamp = Now();
  return "neu angelegt am: " + stamp.sDate + " / " + stamp.sTime;
}

}  // namespace

std::string UserStateFile(const std::string& sName) {
  const std::string dir = PlatformStateDirectory();
  return (dir.empty() ? CurrentDirectory() : dir) + sName;
}

TErrorLog::TErrorLog(bool fLogOn, const std::string& sFileName)
    : sFileName(LogNameOrDefault(sFileName)), fDefaultPlace(sFileName.empty()), fLogOn(fLogOn),
      fLibrary(false) {
  // Every start begins a fresh log, whether it is switched on or not. A write-protected log
  // stays, as Windows will not delete a read-only file; unlink would not ask.
  if (Exists() && !IsWriteProtected(this->sFileName)) (void)RemoveFile(this->sFileName);
  if (!Exists()) WriteLine(FirstLine());
}

TErrorLog::TErrorLog(NoLogFile) : fDefaultPlace(false), fLogOn(false), fLibrary(false) {}

TErrorLog::TErrorLog(LibraryLog, const std::string& sFileName)
    : sFileName(LogNameOrDefault(sFileName)), fDefaultPlace(sFileName.empty()), fLogOn(true),
      fLibrary(true) {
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
  if (sFailure.empty()) {
    // A full disk or a lost folder would otherwise leave an empty log and no word of why.
    sFailure = LastSystemError().message;
    if (sFailure.empty()) sFailure = "?";
    std::fprintf(stderr, "%s: cannot write the log file %s: %s\n",
                 ExecutableBaseName().c_str(), sFileName.c_str(), sFailure.c_str());
  }
  return false;
}

std::string TErrorLog::Failure() const {
  std::lock_guard<std::mutex> lock(mWrite);
  return sFailure;
}

bool TErrorLog::WriteToFile(const std::string& line) {
  // The open does not wait: a FIFO without reader at the log's place must not hang the download.
  File file = File::Open(sFileName, OpenMode::Append);
  if (!file.IsOpen() && fDefaultPlace) {
    // The state folder is made once, when the first open finds it missing: no lines pay for it.
    fDefaultPlace = false;
    MakeParentDirectories(sFileName);
    file = File::Open(sFileName, OpenMode::Append);
  }
  if (!file.IsOpen()) return false;
  if (NoWriteBits(file)) {
    KeepErrno(EACCES);
    return false;
  }
  return file.WriteAll(line.data(), line.size()) && file.Close();
}

bool TErrorLog::Exists() const {
  // Only a regular file is a log: never take /dev/null or a directory for an old log to delete.
  // Looked at, not opened: opening a serial device would move its lines.
  const auto st = PathStatus(sFileName);
  return st && st->type == FileType::Regular;
}
