#pragma once
// The trace and error log: one line per event, stamped with date, time and source place.
#include <mutex>
#include <string>

// A file a run leaves for the user to read, in the user's state folder (where a standard user may
// write, unlike the program's folder or a current folder under Program Files); in the current
// folder when the system tells of no home.
std::string UserStateFile(const std::string& sName);

struct LibraryLog {};  // tag: the library build's log (always on, never deleted, no trace lines)
struct NoLogFile {};   // tag: a log that is off and touches no file at all

class TErrorLog {
 public:
  // An empty name is the default log: the executable's base name with ".log" in the user's state
  // folder, which the first write makes.
  // Program build: deletes an old log; writes the first line when switched on.
  TErrorLog(bool fLogOn, const std::string& sFileName);
  // Library build: the first line only when the file does not exist yet.
  TErrorLog(LibraryLog, const std::string& sFileName);
  // Off, with no file: nothing is deleted, created or written.
  explicit TErrorLog(NoLogFile);

  // Six TAB-separated fields, CR LF. True when written or when off. The library build writes
  // no trace lines: there it returns true and writes nothing.
  bool Trace(const std::string& sFile, const std::string& sLine, const std::string& sFunction,
             const std::string& sText);
  // The first line that cannot be written is reported on stderr; later ones fail quietly.
  bool WriteLine(const std::string& sText);
  bool Exists() const;

  bool IsOn() const { return fLogOn; }
  bool IsLibrary() const { return fLibrary; }
  const std::string& FileName() const { return sFileName; }
  // Why the first line that could not be written was lost ("" while every line was written).
  std::string Failure() const;

 private:
  bool AppendLine(const std::string& sText);  // with mWrite held
  bool WriteToFile(const std::string& sLine);  // false with LastSystemError() set

  std::string sFileName;
  bool fDefaultPlace;  // the state folder may still have to be made (with mWrite held); a named
                       // folder is the user's and is never made
  bool fLogOn;
  bool fLibrary;
  std::string sFailure;  // with mWrite held
  mutable std::mutex mWrite;  // lines whole and in call order from two threads
};

// Writes a trace line with this source file, line and the given function name.
#define VANTREL_TRACE(log, function, text) \
  (log)->Trace(__FILE__, std::to_string(__LINE__), (function), (text))
