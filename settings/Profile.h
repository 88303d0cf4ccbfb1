#pragma once
// The user's settings: text values under keys of one section of an INI file.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "settings/SettingKeys.h"

class TProfile {
 public:
  // Program build: the file `sFileName`, or the one ProgramProfilePath("") finds when empty.
  TProfile(const std::string& sSection, const std::string& sFileName);
  // Library build: the system-wide store ${XDG_CONFIG_HOME:-~/.config}/vantrel/profile.ini,
  // one section per host program. A host without a section there yet gets a copy of its
  // section of the system's own profile (WIN.INI on Windows), which is never written.
  static TProfile SystemWide(const std::string& sSection);

  // At most 255 characters; `sDefault` when the key, the section or the file is missing.
  std::string GetString(const std::string& sKey, const std::string& sDefault) const;
  std::string GetString(const SettingKey& key) const { return GetString(key.sKey, key.sDefault); }
  // The value not cut to 255 characters, for paths: a cut path names another file.
  std::string GetWholeString(const std::string& sKey, const std::string& sDefault) const;
  // Writes whole-file-or-nothing. A value holding CR or LF is refused (it would add lines to
  // the file) and the old value stays. The first write that fails is reported on stderr and
  // to the handler below; the program goes on with the values it has.
  void PutString(const std::string& sKey, const std::string& sValue);

  // Also told, once, when a write fails (the window's trace). May be called from any thread
  // that writes settings.
  void SetWriteFailureHandler(std::function<void(const std::string& sMessage)> handler);
  // Reads the section once and holds it: from then on this profile and every copy made of it
  // afterwards read and write the held values, and Flush writes the changed ones. Several
  // downloads at once share one held profile instead of each reading and rewriting the file.
  void Hold();
  // Writes the values put since Hold() (each only if it differs from the file's).
  void Flush();

  const std::string& FileName() const { return sFileName; }
  const std::string& Section() const { return sSection; }

 private:
  struct SystemWideStore {};
  TProfile(SystemWideStore, const std::string& sSection);
  void ReportWriteFailure(const std::string& why);

  struct WriteFailure {
    std::atomic<bool> fReported{false};
    std::function<void(const std::string&)> handler;
  };

  std::string sSection;
  std::string sFileName;
  bool fCreateDirectory = false;  // a file in the per-user folder: the first write makes it
  std::shared_ptr<WriteFailure> pWriteFailure = std::make_shared<WriteFailure>();

  struct Held {
    std::mutex m;
    std::map<std::string, std::string> values;                        // by lower-case key, whole
    std::map<std::string, std::pair<std::string, std::string>> puts;  // key as given, value
  };
  std::shared_ptr<Held> pHeld;
};

// The per-user settings folder ${XDG_CONFIG_HOME:-~/.config}/vantrel/, with its final "/"
// ("" when there is no home folder). Both builds keep their settings there by default.
std::string UserSettingsDirectory();
// Where the library build keeps its settings.
std::string SystemWideProfilePath();
// The program build's settings file, the first of: `sIniOption` (the command-line tool's
// --ini), $VANTREL_INI, <executable>.ini when it already exists beside the executable (a
// portable copy, the build tree), and <UserSettingsDirectory()><executable name>.ini.
// Nothing is ever created beside the executable.
std::string ProgramProfilePath(const std::string& sIniOption);

// One place ProgramProfilePath looks: how a help text names it, the file it stands for on this
// machine now ("" where there is none), and whether that file is the one taken.
struct ProfilePlace {
  std::string sWhere;
  std::string sPath;
  bool fTaken = false;
};
// Every place ProgramProfilePath looks, in its order; exactly one is taken. The help texts are
// made from this list, so that they say what the search does.
std::vector<ProfilePlace> ProgramProfilePlaces(const std::string& sIniOption);
