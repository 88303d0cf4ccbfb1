#include "cli/PathRoles.h"

#include <cerrno>
#include <filesystem>

#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

// A file that exists is known by its identity; one that does not exist yet by the identity of
// the folder it would be created in and its name there (as the file system compares names),
// and only where that folder is missing too by its normalized absolute path.
struct FileIdentity {
  enum class Kind { File, InFolder, Path } kind = Kind::Path;
  FileId id;  // the file's, or the folder's
  std::string name;
  std::string path;
  bool operator==(const FileIdentity& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
      case Kind::File: return id == o.id;
      case Kind::InFolder: return id == o.id && SameNameInFolder(name, o.name);
      case Kind::Path: return path == o.path;
    }
    return false;
  }
};

// Where opening a path that leads to nothing creates the file: the path itself, or the target
// of a dangling link, followed as the system follows it.
fs::path CreatedAt(fs::path p) {
  std::error_code ec;
  for (int depth = 0; depth < 40; ++depth) {
    const auto here = PathStatus(p.u8string(), false);
    if (!here || here->type != FileType::Link) break;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  if (const auto st = PathStatus(path)) {
    id.kind = FileIdentity::Kind::File;
    id.id = st->id;
    return id;
  }
  // Built from UTF-8 and read back as UTF-8: on Windows the narrow forms are the ANSI code page.
  const fs::path p = CreatedAt(fs::u8path(path));
  const std::string name = p.filename().u8string();
  // The folder as the system finds it: "lnk/.." is the folder above the one the link leads
  // to, which a lexical "." would miss.
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  if (!name.empty() && name != "." && name != "..") {
    if (const auto st = PathStatus(folder.u8string()); st && st->type == FileType::Directory) {
      id.kind = FileIdentity::Kind::InFolder;
      id.id = st->id;
      id.name = name;
      return id;
    }
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  id.path = (ec ? p : absolute).lexically_normal().u8string();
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
