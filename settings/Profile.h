#pragma once
// The user's settings: text values under keys of one section of an INI file.
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TProfile {
 public:
  // Program build: the file `sFileName`, or beside the executable with ".ini" when empty.
  TProfile(const std::string& sSection, const std::string& sFileName);
  // Library build: the system-wide store ${XDG_CONFIG_HOME:-~/.config}/vantrel/profile.ini,
  // one section per host program.
  static TProfile SystemWide(const std::string& sSection);

  // At most 255 characters; `sDefault` when the key, the section or the file is missing.
  std::string GetString(const std::string& sKey, const std::string& sDefault) const;
  // Writes whole-file-or-nothing; failures are not reported. A value holding CR or LF is
  // refused (it would add lines to the file) and the old value stays.
  void PutString(const std::string& sKey, const std::string& sValue);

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

  std::string sSection;
  std::string sFileName;
  bool fCreateDirectory = false;  // the system-wide store's folder is made by the first write

  struct Held {
    std::mutex m;
    std::map<std::string, std::string> values;                        // by lower-case key
    std::map<std::string, std::pair<std::string, std::string>> puts;  // key as given, value
  };
  std::shared_ptr<Held> pHeld;
};

// Where the library build keeps its settings.
std::string SystemWideProfilePath();
