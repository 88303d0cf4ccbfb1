// The part of the file calls that is the same on every system.
#include "platform/file.h"

void MakeParentDirectories(const std::string& file) {
  // "C:/x" and "/x" alike: making "C:" or "" fails, and existing folders simply stay.
  for (size_t sep = file.find_first_of("/\\", 1); sep != std::string::npos;
       sep = file.find_first_of("/\\", sep + 1))
    (void)MakeDirectory(file.substr(0, sep));
}

const char* FileTypeWords(FileType type) {
  switch (type) {
    case FileType::Regular: return "a file";
    case FileType::Directory: return "a folder";
    case FileType::Link: return "a symbolic link";
    case FileType::Fifo: return "a FIFO or pipe";
    case FileType::CharDevice: return "a character device";
    case FileType::BlockDevice: return "a block device";
    case FileType::Socket: return "a socket";
    case FileType::Other: break;
  }
  return "not a regular file";
}

std::string NotAFileToWrite(const std::string& path) {
  const auto here = PathStatus(path, false);
  if (!here || here->type == FileType::Regular) return "";
  if (here->type != FileType::Link) return FileTypeWords(here->type);
  const auto target = PathStatus(path);
  if (!target || target->type == FileType::Regular) return "";
  return std::string("a symbolic link to ") + FileTypeWords(target->type);
}
