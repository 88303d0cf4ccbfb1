#pragma once
// Splits a path once into drive, directory, base name and extension, and joins them again.
#include <string>

class TDateiName {
 public:
  explicit TDateiName(const std::string& sPath = "");

  std::string GetName() const;      // base name
  std::string GetDir() const;       // drive + directory, with its final separator
  std::string GetFileName() const;  // base name + extension
  std::string GetPath() const;      // the parts merged again
  std::string GetPathWithExt(const std::string& sExt) const;

 private:
  std::string sDrive, sDir, sName, sExt;
};
