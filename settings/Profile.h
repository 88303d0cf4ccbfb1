#pragma once
// The user's settings: text values under keys of one section of an INI file.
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

  const std::string& FileName() const { return sFileName; }
  const std::string& Section() const { return sSection; }

 private:
  struct SystemWideStore {};
  TProfile(SystemWideStore, const std::string& sSection);

  std::string sSection;
  std::string sFileName;
  bool fCreateDirectory = false;  // the system-wide store's folder is made by the first write
};

// Where the library build keeps its settings.
std::string SystemWideProfilePath();
