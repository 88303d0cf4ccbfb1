// The executable's name without its folder and extension, and its path with another
// extension: the same on every system, from ExecutablePath() of the system's own source.
#include "platform/process.h"

namespace {

// Where the last component of `path` begins; a Windows path may carry "\\".
size_t NameStart(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? 0 : separator + 1;
}

// Where the extension of the last component begins, or the end when it has none.
size_t ExtensionStart(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < NameStart(path) ? path.size() : dot;
}

}  // namespace

std::string ExecutableBaseName() {
  const std::string path = ExecutablePath();
  return path.substr(NameStart(path), ExtensionStart(path) - NameStart(path));
}

std::string ExecutablePathWithExt(const std::string& ext) {
  const std::string path = ExecutablePath();
  return path.substr(0, ExtensionStart(path)) + ext;
}
