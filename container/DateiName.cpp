#include "container/DateiName.h"

#include <algorithm>

namespace {

// Widths of the path parts. The Windows widths (260 for a path, 255 for a directory) would
// cut ordinary Linux paths and so name another file; Linux allows 4096 bytes for a path
// and 255 for one component.
constexpr size_t kMaxPathChars = 4096;
constexpr size_t kMaxDriveChars = 2;
constexpr size_t kMaxDirChars = kMaxPathChars - 1;
constexpr size_t kMaxPartChars = 255;

// Names from Windows (settings, older containers' paths) may still carry "\".
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Linux has one separator; it is the one we insert.
constexpr char kSeparator = '/';

std::string Merge(const std::string& drive, const std::string& dir, const std::string& name,
                  const std::string& ext) {
  std::string path;
  if (!drive.empty()) {
    path += drive[0];
    path += ':';
  }
  path += dir;
  if (!dir.empty() && !IsSeparator(dir.back())) path += kSeparator;
  path += name;
  if (!ext.empty()) {
    if (ext[0] != '.') path += '.';
    path += ext;
  }
  return path;
}

}  // namespace

TDateiName::TDateiName(const std::string& sPath) {
  const std::string path = sPath.substr(0, kMaxPathChars);

  size_t rest = 0;
  if (path.size() >= 2 && path[1] == ':') {
    sDrive = path.substr(0, kMaxDriveChars);
    rest = 2;
  }

  size_t last = rest;  // where the last component begins
  for (size_t i = rest; i < path.size(); ++i) {
    if (IsSeparator(path[i])) last = i + 1;
  }
  std::string component = path.substr(last);
  if (component == "." || component == "..") {
    last = path.size();  // "." and ".." name directories, never files
    component.clear();
  }
  sDir = path.substr(rest, last - rest);

  const size_t dot = component.rfind('.');
  if (dot != std::string::npos) {
    sExt = component.substr(dot);
    component.resize(dot);
  }
  sName = component;

  sDir.resize(std::min(sDir.size(), kMaxDirChars));
  sName.resize(std::min(sName.size(), kMaxPartChars));
  sExt.resize(std::min(sExt.size(), kMaxPartChars));
}

std::string TDateiName::GetName() const { return sName; }

std::string TDateiName::GetDir() const { return sDrive + sDir; }

std::string TDateiName::GetFileName() const { return sName + sExt; }

std::string TDateiName::GetPath() const { return Merge(sDrive, sDir, sName, sExt); }

std::string TDateiName::GetPathWithExt(const std::string& sExt) const {
  return Merge(sDrive, sDir, sName, sExt);
}
