// The part of the file calls that is the same on every system.
#include "platform/file.h"

#include <cerrno>
#include <cstdint>
#include <random>

// -1 is no file on either system (INVALID_HANDLE_VALUE on Windows).
File::~File() { (void)Close(); }

File::File(File&& other) noexcept : handle_(other.handle_), append_(other.append_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = other.handle_;
    append_ = other.append_;
    other.handle_ = -1;
  }
  return *this;
}

// The system's folder separators, from its own file source.
extern const char kFolderSeparators[];

File File::CreateBeside(const std::string& target, std::string& tempPath) {
  const size_t sep = target.find_last_of(kFolderSeparators);
  const std::string dir = sep == std::string::npos ? "" : target.substr(0, sep + 1);
  const std::string name = sep == std::string::npos ? target : target.substr(sep + 1);
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Eight characters of 36: a name another writer in the folder will not pick as well.
    char suffix[9];
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t r = random();
    for (int i = 0; i < 8; ++i, r /= 36) suffix[i] = kDigits[r % 36];
    suffix[8] = '\0';
    tempPath = dir + "." + name + "." + suffix + ".tmp";
    File f = Open(tempPath, OpenMode::CreateNew);
    if (f.IsOpen() || LastSystemError().value != EEXIST) return f;
  }
  return File();
}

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
