#include "platform/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace {

// Enough of a line to hold any key, the "=" and a value of 255 four-byte characters. A longer
// line (a binary or damaged file) is still stepped over whole; only its head is looked at.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
// A writer that holds the lock longer than this is stuck; we then give up our write.
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockPoll = std::chrono::milliseconds(2);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Win32 reads a value in a pair of quotes without them: Baud="9600" is 9600.
std::string Unquote(const std::string& s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Only regular files are used. The type is looked at before the open, since opening a serial
// device moves its modem lines; the open does not wait either, for a FIFO that takes the file's
// place between.
File OpenRegular(const std::string& path, OpenMode mode) {
  const auto before = PathStatus(path);
  if (before && before->type != FileType::Regular) {
    KeepErrno(EINVAL);
    return File();
  }
  File f = File::Open(path, mode);
  if (!f.IsOpen()) return f;
  const auto st = f.Status();
  if (!st || st->type != FileType::Regular) {
    KeepErrno(EINVAL);
    return File();
  }
  return f;
}

struct Line {
  uint64_t offset = 0;  // first byte of the line in the file
  uint64_t length = 0;  // bytes of the content, line end excluded
  std::string eol;      // "\r\n", "\n", or "" for a last line without line end
  std::string head;     // the first kHeadBytes bytes of the content
};

// Steps through a file line by line in fixed-size chunks, so that a huge file or one long
// binary "line" costs no more memory than a small file.
class LineScanner {
 public:
  explicit LineScanner(File* file) : file_(file), buf_(kReadChunk, '\0') {}

  bool Next(Line& line) {
    line.offset = bufOffset_ + pos_;
    line.length = 0;
    line.eol.clear();
    line.head.clear();
    char last = 0;
    for (;;) {
      if (pos_ == end_ && !Fill()) {
        return line.length > 0;  // a last line without line end
      }
      const char* start = buf_.data() + pos_;
      const size_t avail = end_ - pos_;
      const void* lf = std::memchr(start, '\n', avail);
      const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
      if (line.head.size() < kHeadBytes) {
        line.head.append(start, std::min(take, kHeadBytes - line.head.size()));
      }
      if (take > 0) last = start[take - 1];
      line.length += take;
      pos_ += take;
      if (lf) {
        ++pos_;
        if (last == '\r') {
          --line.length;
          if (line.head.size() > line.length) line.head.resize(line.length);
          line.eol = "\r\n";
        } else {
          line.eol = "\n";
        }
        return true;
      }
    }
  }

  bool failed() const { return failed_; }
  uint64_t end() const { return bufOffset_ + end_; }

 private:
  bool Fill() {
    // No file: one that does not exist yet reads as empty.
    if (eof_ || !file_ || !file_->IsOpen()) return false;
    bufOffset_ += end_;
    pos_ = end_ = 0;
    const long long n = file_->Read(buf_.data(), buf_.size());
    if (n < 0) failed_ = true;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    end_ = static_cast<size_t>(n);
    return true;
  }

  File* file_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t bufOffset_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string name;        // section or key name, trimmed
  std::string value;       // key lines: the value, trimmed
  size_t valueStart = 0;   // key lines: where the value begins in the head (blanks after "=" skipped)
};

ParsedLine Parse(const Line& line) {
  ParsedLine p;
  const std::string& s = line.head;
  size_t i = 0;
  // A UTF-8 byte order mark, as Windows editors write it, does not hide the first line.
  if (line.offset == 0 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i == s.size() || s[i] == ';') return p;
  if (s[i] == '[') {
    const size_t close = s.find(']', i + 1);
    if (close == std::string::npos) return p;
    p.kind = LineKind::Section;
    p.name = Trim(s.substr(i + 1, close - i - 1));
    return p;
  }
  const size_t eq = s.find('=', i);
  if (eq == std::string::npos) return p;
  p.kind = LineKind::Key;
  p.name = Trim(s.substr(i, eq - i));
  size_t v = eq + 1;
  while (v < s.size() && IsBlank(s[v])) ++v;
  p.valueStart = v;
  p.value = Trim(s.substr(v));
  return p;
}

bool IsBlankLine(const Line& line) {
  return line.length == line.head.size() && Trim(line.head).empty();
}

bool CopyRange(File& from, File& to, uint64_t begin, uint64_t end) {
  std::string buf(kReadChunk, '\0');
  while (begin < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - begin));
    const long long n = from.ReadAt(buf.data(), want, begin);
    if (n == 0) KeepErrno(EIO);  // the file shrank under us: better no write than a cut copy
    if (n <= 0) return false;
    if (!to.WriteAll(buf.data(), static_cast<size_t>(n))) return false;
    begin += static_cast<uint64_t>(n);
  }
  return true;
}

// Writes go to the real file when the path is a symbolic link, as writing in place would.
std::string ResolveTarget(const std::string& path) {
  const auto st = PathStatus(path, false);
  if (st && st->type == FileType::Link) {
    if (auto real = ResolvedPath(path)) return *real;
  }
  return path;
}

std::string DirPart(const std::string& path) {
#ifdef _WIN32
  // C:\Users\x\vantrel-cli.ini, C:vantrel-cli.ini and C:/x/vantrel-cli.ini alike.
  const size_t slash = path.find_last_of("/\\:");
#else
  const size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// flock on the file itself would not do: the rename replaces the file, and a writer waiting
// on the old one would then rewrite stale contents. The directory stays, so we lock that.
// The process-wide mutex covers the case where the directory cannot be locked.
class DirectoryLock {
 public:
  // Windows locks no folder: there the mutex alone holds off the writers of this process.
  explicit DirectoryLock(const std::string& dir) : dir_(File::OpenDirectory(dir)) {
    if (!dir_.IsOpen()) return;  // unreadable directory: go on with the mutex alone
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (dir_.Lock(false)) return;
      if (LastSystemError().value != EWOULDBLOCK) return;  // no locks on this file system
      if (std::chrono::steady_clock::now() >= deadline) {
        timedOut_ = true;
        return;
      }
      std::this_thread::sleep_for(kLockPoll);
    }
  }
  // Closing the folder drops the lock.
  bool timedOut() const { return timedOut_; }
  // Makes a rename in the folder durable, where the system allows it.
  void Sync() {
    if (dir_.IsOpen()) (void)dir_.Sync();
  }

 private:
  File dir_;
  bool timedOut_ = false;
};

std::mutex g_writeMutex;

// What one write does to the file: bytes [cutBegin, cutEnd) give way to `insert`.
struct Edit {
  uint64_t cutBegin = 0, cutEnd = 0;
  std::string insert;
  bool unchanged = false;
};

// Finds where the key goes. `fd` may be -1 for a file that does not exist yet. False when the
// file could not be read to its end.
bool PlanEdit(File* file, const std::string& section, const std::string& key, const std::string& value,
              Edit& edit, uint64_t& size) {
  LineScanner scanner(file);
  Line line;
  std::string eol;  // the file's own line end, from its first line that has one
  bool inMatching = false;  // inside a section of that name
  bool inFirst = false;     // inside the first of them, where new keys go
  bool sectionSeen = false;
  uint64_t anchor = 0;      // just behind the last non-blank line of the first section
  bool anchorHasEol = true;
  bool lastBlank = true, lastHasEol = true;
  bool found = false;

  while (scanner.Next(line)) {
    if (eol.empty()) eol = line.eol;
    lastBlank = IsBlankLine(line);
    lastHasEol = !line.eol.empty();
    if (found) continue;  // only the size and the line end are still needed
    const ParsedLine p = Parse(line);
    if (p.kind == LineKind::Section) {
      inMatching = SameName(p.name, section);
      inFirst = inMatching && !sectionSeen;
      sectionSeen = sectionSeen || inMatching;
    } else if (inMatching && p.kind == LineKind::Key && SameName(p.name, key)) {
      // The key keeps its own spelling and spacing; only the value changes.
      edit.cutBegin = line.offset;
      edit.cutEnd = line.offset + line.length;
      edit.insert = line.head.substr(0, p.valueStart) + value;
      edit.unchanged = line.length == line.head.size() && line.head == edit.insert;
      found = true;
      continue;
    }
    if (inFirst && (p.kind == LineKind::Section || !IsBlankLine(line))) {
      anchor = line.offset + line.length + line.eol.size();
      anchorHasEol = !line.eol.empty();
    }
  }
  if (scanner.failed()) return false;
  size = scanner.end();
  if (eol.empty()) eol = "\n";
  if (found) return true;

  const std::string keyLine = key + "=" + value;
  if (sectionSeen) {
    // Behind the section's last entry, so that a blank line before the next section stays there.
    edit.cutBegin = edit.cutEnd = anchor;
    edit.insert = anchorHasEol ? keyLine + eol : eol + keyLine;
    return true;
  }
  edit.cutBegin = edit.cutEnd = size;
  if (size > 0) {
    if (!lastHasEol) edit.insert += eol;
    if (!lastBlank) edit.insert += eol;
  }
  edit.insert += "[" + section + "]" + eol + keyLine + eol;
  return true;
}

// A name that would not read back as itself (a key holding "=", a section holding "]")
// is refused like a line break.
bool ReadsBackAs(const std::string& text, LineKind kind, const std::string& name) {
  Line line;
  line.offset = 1;  // not the first line: no byte order mark to skip
  line.head = text;
  line.length = text.size();
  const ParsedLine p = Parse(line);
  return p.kind == kind && p.name == name;
}

// Calls `take(name, value)` for every key of `section`, in file order, until it returns
// false; the value is unquoted and whole.
template <typename Take>
void ForEachKeyOfSection(const std::string& path, const std::string& section, Take take) {
  File file = OpenRegular(path, OpenMode::Read);
  if (!file.IsOpen()) return;
  const std::string wantSection = Trim(section);
  LineScanner scanner(&file);
  Line line;
  bool inMatching = false;
  while (scanner.Next(line)) {
    const ParsedLine p = Parse(line);
    if (p.kind == LineKind::Section) {
      inMatching = SameName(p.name, wantSection);
    } else if (inMatching && p.kind == LineKind::Key) {
      if (!take(p.name, Unquote(p.value))) return;
    }
  }
}

}  // namespace

std::optional<std::string> IniReadWholeValue(const std::string& path, const std::string& section,
                                             const std::string& key) {
  const std::string wantKey = Trim(key);
  std::optional<std::string> found;
  ForEachKeyOfSection(path, section, [&](const std::string& name, std::string value) {
    if (!SameName(name, wantKey)) return true;
    found = std::move(value);
    return false;
  });
  return found;
}

std::optional<std::string> IniReadValue(const std::string& path, const std::string& section,
                                        const std::string& key) {
  std::optional<std::string> value = IniReadWholeValue(path, section, key);
  if (value) *value = CutToChars(*value, kIniMaxValueChars);
  return value;
}

std::map<std::string, std::string> IniReadSection(const std::string& path,
                                                  const std::string& section) {
  std::map<std::string, std::string> values;
  ForEachKeyOfSection(path, section, [&](std::string name, std::string value) {
    for (char& c : name) c = LowerAscii(c);
    values.emplace(std::move(name), std::move(value));  // whole: the reader cuts where it must
    return true;
  });
  return values;
}

bool IniWriteValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
  if (path.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
    KeepErrno(EINVAL);
    return false;
  }
  const std::string wantSection = Trim(section);
  const std::string wantKey = Trim(key);
  if (wantKey.empty() || !ReadsBackAs(key + "=", LineKind::Key, wantKey) ||
      !ReadsBackAs("[" + section + "]", LineKind::Section, wantSection)) {
    KeepErrno(EINVAL);
    return false;
  }

  std::lock_guard<std::mutex> lock(g_writeMutex);
  const std::string target = ResolveTarget(path);
  const std::string dir = DirPart(target);
  DirectoryLock dirLock(dir);
  if (dirLock.timedOut()) {
    KeepErrno(EWOULDBLOCK);
    return false;
  }

  // Opened for writing although we only read it: a read-only file must stay as it is, and
  // the rename below would not ask.
  File src = OpenRegular(target, OpenMode::ReadWrite);
  if (!src.IsOpen() && LastSystemError().value != ENOENT) return false;
  std::optional<FileStatus> st;
  if (src.IsOpen() && !(st = src.Status())) return false;
  // No write bit at all is the read-only attribute of Windows, which binds root as well.
  if (st && st->writeProtected) {
    KeepErrno(EACCES);
    return false;
  }

  Edit edit;
  uint64_t size = 0;
  if (!PlanEdit(src.IsOpen() ? &src : nullptr, wantSection, wantKey, value, edit, size)) return false;
  if (edit.unchanged) return true;

  // One fixed name per file: under the lock only one writer uses it, and a leftover of a
  // killed writer is simply replaced by the next write.
  const std::string tmp = dir + "." + target.substr(dir.size()) + ".tmp";
  (void)RemoveFile(tmp);
  File out = File::Open(tmp, OpenMode::CreateNew);
  if (!out.IsOpen()) return false;
  if (st) out.TakeAccessOf(*st);
  const bool written =
      (!src.IsOpen() || CopyRange(src, out, 0, edit.cutBegin)) &&
      out.WriteAll(edit.insert.data(), edit.insert.size()) &&
      (!src.IsOpen() || CopyRange(src, out, edit.cutEnd, size)) && out.Sync() && out.Close() &&
      // Windows refuses to replace a file that is still open, here by ourselves.
      src.Close() && MoveReplacing(tmp, target);
  if (!written) {
    const SystemError reason = LastSystemError();
    out.Close();
    (void)RemoveFile(tmp);
    KeepSystemError(reason.value, reason.code);
    return false;
  }
  // Makes the rename itself durable; the old or the new file is whole either way.
  dirLock.Sync();
  return true;
}

std::string CutToChars(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  size_t pending = 0;  // continuation bytes the current character still may take
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (pending > 0 && (c & 0xC0) == 0x80) {
      --pending;
      continue;
    }
    if (chars == maxChars) break;
    ++chars;
    pending = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
  }
  return text.substr(0, i);
}
