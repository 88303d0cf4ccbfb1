#include "cli/PathRoles.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;  // when it does not exist
  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : path == o.path);
  }
};

// Where a file that is not there yet would be created: its folder with links resolved (as far
// as it exists) and its name, or the target of a dangling link, which is what opening creates.
std::string WouldBeCreatedAt(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Built from UTF-8 and read back as UTF-8: on Windows the narrow forms are the ANSI code page.
  fs::path p = fs::absolute(fs::u8path(path), ec).lexically_normal();
  if (ec) p = fs::u8path(path).lexically_normal();
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(p.u8string().c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = (target.is_absolute() ? target : p.parent_path() / target).lexically_normal();
  }
  const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  return ((ec ? p.parent_path() : folder) / p.filename()).lexically_normal().u8string();
}

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  } else {
    id.path = WouldBeCreatedAt(path);
  }
  return id;
}

}  // namespace

std::string SharedPathProblem(const std::vector<PathRole>& roles) {
  std::vector<FileIdentity> ids;
  for (const PathRole& r : roles) ids.push_back(IdentityOf(r.path));
  for (size_t i = 0; i < roles.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (ids[i] == ids[k])
        return roles[k].role + " (" + roles[k].path + ") and " + roles[i].role + " (" + roles[i].path +
               ") are the same file";
  return "";
}
