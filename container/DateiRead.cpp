#include "container/DateiRead.h"

#include "container/Sha256.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file.h"

namespace {


// A piece holds at most this many characters, its LF counted; longer lines come in pieces.
constexpr size_t kMaxPieceChars = 1023;
// Large enough that a scan of a big container costs a read call per few thousand lines,
// small enough to keep the reader's memory flat whatever the file size. The fuzz build makes
// it tiny, so that block ends fall on every kind of byte.
#ifndef VANTREL_READ_BUFFER_BYTES
#define VANTREL_READ_BUFFER_BYTES (64 * 1024)
#endif
constexpr size_t kBufferBytes = VANTREL_READ_BUFFER_BYTES;

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kEndOfText = 0x1A;  // Ctrl-Z: text editors of old ended files with it

constexpr std::array<bool, 256> MakeSpecialTable() {
  std::array<bool, 256> t{};
  t[kLf] = t[kCr] = t[kEndOfText] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecialTable();

// The first LF, CR or Ctrl-Z in [p, limit), or limit. Record text holds no byte below 0x20,
// so eight bytes at a time are passed over when none of them is below 0x20.
const unsigned char* FindSpecial(const unsigned char* p, const unsigned char* const limit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (limit - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    // Marks each byte below 0x20; the lowest mark is exact, the bytes above it may not be.
    const uint64_t below = (x - kOnes * 0x20) & ~x & kHighBits;
    if (below == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(below) / 8;
    if (kSpecial[*p]) return p;
    ++p;  // a tab or another control character: part of the line
  }
#endif
  while (p != limit && !kSpecial[*p]) ++p;
  return p;
}

// Positions are signed 32-bit; a file that does not fit has positions that cannot be told.
constexpr int64_t kMaxPosition = INT32_MAX;

// Only regular files: Linux opens a directory for reading too, a FIFO would block the open
// until a writer comes (the open does not wait), and a device such as /dev/zero never ends.
File OpenForReading(const std::string& name, std::string* why = nullptr) {
  File file = File::Open(name, OpenMode::Read);
  if (!file.IsOpen()) {
    if (why) *why = LastSystemError().message;
    return file;
  }
  const auto st = file.Status();
  if (!st || st->type != FileType::Regular) {
    if (why) *why = st ? std::string("not a regular file: ") + FileTypeWords(st->type) : LastSystemError().message;
    return File();
  }
  return file;
}

}  // namespace

// The file as it was opened: a change of the descriptor's file shows in its size or its
// modification time; a file replaced under the name has another device or inode.
struct FileIdentity {
  FileStatus status;

  bool SameContent(const std::optional<FileStatus>& st) const {
    return st && st->size == status.size && st->modifiedNs == status.modifiedNs;
  }
  bool SameFile(const std::optional<FileStatus>& st) const { return st && st->id == status.id; }
};

// The open file of a held copy and what it was when the scan opened it.
struct HeldContainer::Source {
  mutable File file;  // read only at given offsets, which several threads may do at once
  FileIdentity opened;
};

// The file is read in blocks and the position is kept here, so that telling the position
// or the percentage on every line of a long scan costs no system call.
struct TDateiRead::Impl {
  File file;
  int32_t nSize = 0;
  int32_t nPosition = 0;  // the position as last told by GetPercent or GetPosition
  std::unique_ptr<unsigned char[]> buffer;
  int64_t bufferStart = 0;  // file offset of buffer[0]
  size_t filled = 0;
  size_t next = 0;
  bool fTextEnded = false;  // end of file, read error or Ctrl-Z seen
  bool fCtrlZ = false;      // the text ended at a Ctrl-Z
  bool fLoneCr = false;     // a CR that no LF followed
  uint32_t linesEnded = 0;  // line feeds passed over since the start
  uint32_t lineOfLast = 0;  // the line the last ReadLine was in
  FileIdentity opened;

  // What ReadLine passes over while a section is held (TDateiRead::BeginHolding).
  bool fHolding = false;
  std::string holdRaw;
  std::vector<uint32_t> holdEnds;
  size_t heldBefore = 0;  // bytes of the sections sealed already

  // The file's bytes in the order the scan read them, from offset 0; stops for good when the
  // reader moves.
  Sha256 digest;
  int64_t digested = 0;
  bool fDigestBroken = false;

  int64_t Position() const { return bufferStart + static_cast<int64_t>(next); }

  // Passes over n bytes of the buffer, keeping them when a section is held.
  void Take(size_t n) {
    if (fHolding) {
      if (heldBefore + holdRaw.size() + n > kMaxHeldBytes) throw E_DateiRead(kReadHeldTooLarge);
      holdRaw.append(reinterpret_cast<const char*>(buffer.get() + next), n);
    }
    next += n;
  }
  void EndLine() {
    if (fHolding) holdEnds.push_back(static_cast<uint32_t>(holdRaw.size()));
  }
  // Held bytes grow in one reserved piece: a copy on every doubling would hold a big
  // section twice for a moment. Pages reserved but never written cost no memory.
  void ReserveHold() {
    const size_t left = kMaxHeldBytes > heldBefore ? kMaxHeldBytes - heldBefore : 0;
    holdRaw.reserve(std::min(left, static_cast<size_t>(std::max<int64_t>(0, nSize - Position()))));
  }

  void Forget(int64_t offset) {
    // The digest takes a block once it is used up; a move loses the rest of the block.
    fDigestBroken = fDigestBroken || offset != digested || filled != 0;
    bufferStart = offset;
    filled = next = 0;
    fTextEnded = fCtrlZ = false;
  }

  bool Refill() {
    if (!fDigestBroken && bufferStart == digested) {
      digest.Update(buffer.get(), filled);
      digested += static_cast<int64_t>(filled);
    }
    bufferStart += static_cast<int64_t>(filled);
    filled = next = 0;
    const long long n = file.Read(buffer.get(), kBufferBytes);
    // Taken after the read: a writer changes the modification time before the data, so a
    // block read from a file in the middle of a change is never handed out.
    if (!opened.SameContent(file.Status())) {
      fTextEnded = true;
      throw E_DateiRead(kReadFileChanged);
    }
    if (n <= 0) return false;
    filled = static_cast<size_t>(n);
    return true;
  }
};

namespace {

const char* DateiReadFailureText(int32_t nCode) {
  switch (nCode) {
    case kReadEmptyName: return "container: no file name";
    case kReadCannotOpen: return "container: the file cannot be opened";
    case kReadNoFurtherLine: return "container: no further line";
    case kReadSeekFailed: return "container: cannot move to a position in the file";
    case kReadTellFailed: return "container: the file is too large";
    case kReadFileChanged: return "container: the file has changed since it was opened";
    case kReadHeldTooLarge: return "container: the sections hold more than 64 MiB";
    case kReadNotRegularFile: return "container: not a regular file";
    default: return "container: read error";
  }
}

}  // namespace

E_DateiRead::E_DateiRead(int32_t code) : std::runtime_error(DateiReadFailureText(code)), nCode(code) {}

TDateiRead::TDateiRead(const std::string& sFileName) : sFileName(sFileName) {
  if (sFileName.empty()) throw E_DateiRead(kReadEmptyName);
  p_ = new Impl;
}

TDateiRead::~TDateiRead() {
  Close();
  delete p_;
}

bool TDateiRead::Exists() const { return OpenForReading(sFileName).IsOpen(); }

std::string TDateiRead::WhyNotReadable() const {
  std::string why;
  if (!OpenForReading(sFileName, &why).IsOpen()) return why;
  return "";
}

bool TDateiRead::IsOpen() const { return p_->file.IsOpen(); }

void TDateiRead::Open() {
  Close();
  p_->file = OpenForReading(sFileName);
  if (!p_->file.IsOpen()) throw E_DateiRead(kReadCannotOpen);
  if (!p_->buffer) p_->buffer.reset(new unsigned char[kBufferBytes]);
  p_->digest = Sha256();
  p_->digested = 0;
  p_->fDigestBroken = false;
  p_->Forget(0);
  const auto st = p_->file.Status();
  if (!st) throw E_DateiRead(kReadCannotOpen);
  p_->opened = FileIdentity{*st};

  if (st->size > static_cast<uint64_t>(kMaxPosition)) throw E_DateiRead(kReadTellFailed);
  p_->nSize = static_cast<int32_t>(st->size);
  if (!p_->file.Seek(0)) throw E_DateiRead(kReadSeekFailed);
}

void TDateiRead::Close() {
  p_->file.Close();
  p_->nSize = 0;
  p_->nPosition = 0;
  p_->Forget(0);
  held_.clear();
  p_->fHolding = false;
  p_->holdRaw.clear();
  p_->holdEnds.clear();
  p_->heldBefore = 0;
  p_->linesEnded = p_->lineOfLast = 0;
  p_->fLoneCr = false;
}

std::string TDateiRead::ReadLine() {
  if (!IsOpen()) return std::string();
  Impl& r = *p_;
  r.lineOfLast = r.linesEnded + 1;

  // Most lines lie whole in the buffer and end in LF or CR LF: take them in one piece.
  if (r.next != r.filled && !r.fTextEnded) {
    const unsigned char* const first = r.buffer.get() + r.next;
    const size_t available = r.filled - r.next;
    const unsigned char* const limit = first + std::min(available, kMaxPieceChars);
    const unsigned char* const p = FindSpecial(first, limit);
    if (p != limit) {
      const size_t chars = static_cast<size_t>(p - first);
      if (*p == kLf) {
        std::string line(reinterpret_cast<const char*>(first), chars);
        r.Take(chars + 1);
        r.EndLine();
        ++r.linesEnded;
        return line;
      }
      if (*p == kCr && chars + 1 < available && p[1] == kLf) {
        std::string line(reinterpret_cast<const char*>(first), chars);
        r.Take(chars + 2);
        r.EndLine();
        ++r.linesEnded;
        return line;
      }
    }
  }

  std::string line;
  // `taken` counts what the piece holds, its LF included; dropped CRs do not count.
  size_t taken = 0;
  while (!r.fTextEnded) {
    if (r.next == r.filled && !r.Refill()) {
      r.fTextEnded = true;
      break;
    }
    const unsigned char* const first = r.buffer.get() + r.next;
    const unsigned char* const end = r.buffer.get() + r.filled;
    const size_t room = kMaxPieceChars - taken;
    const unsigned char* const limit =
        static_cast<size_t>(end - first) < room ? end : first + room;
    const unsigned char* const p = FindSpecial(first, limit);
    line.append(reinterpret_cast<const char*>(first), static_cast<size_t>(p - first));
    taken += static_cast<size_t>(p - first);
    r.Take(static_cast<size_t>(p - first));
    if (taken == kMaxPieceChars) {  // the rest of the line comes with the next call
      r.EndLine();
      return line;
    }
    if (p == end) continue;

    switch (*p) {
      case kLf:
        r.Take(1);
        r.EndLine();
        ++r.linesEnded;
        return line;
      case kCr:
        // A CR at the block's end is looked at no further: its LF may start the next block.
        if (p + 1 != end && p[1] != kLf) r.fLoneCr = true;
        r.Take(1);
        break;
      default:  // Ctrl-Z: nothing from here on is text; the position stays on it
        r.fTextEnded = true;
        r.fCtrlZ = true;
        break;
    }
  }
  if (taken == 0) throw E_DateiRead(kReadNoFurtherLine);
  r.EndLine();
  return line;
}

int TDateiRead::GetPercent() {
  if (!IsOpen() || p_->nSize == 0) return 0;
  const int32_t position = GetPosition();
  const float percent = static_cast<float>(static_cast<double>(position) * 100.0 / p_->nSize);
  return static_cast<int>(percent);
}

int32_t TDateiRead::GetPosition() {
  if (!IsOpen()) return 0;
  const int64_t position = p_->Position();
  if (position > kMaxPosition) throw E_DateiRead(kReadTellFailed);
  p_->nPosition = static_cast<int32_t>(position);
  return p_->nPosition;
}

void TDateiRead::SetPosition(int32_t nPosition) { Seek(nPosition); }

void TDateiRead::Seek(int32_t nPosition) {
  if (!IsOpen()) return;
  if (nPosition < 0 || !p_->file.Seek(static_cast<uint64_t>(nPosition))) throw E_DateiRead(kReadSeekFailed);
  p_->Forget(nPosition);
}

uint32_t TDateiRead::LineOfFile() const { return p_->lineOfLast; }

bool TDateiRead::EndedAtCtrlZ() const {
  return p_->fCtrlZ && p_->Position() < static_cast<int64_t>(p_->nSize);
}

bool TDateiRead::SawLoneCr() const { return p_->fLoneCr; }

uint64_t LineChecksum(uint64_t qwSum, const std::string& line) {
  // FNV-1a over the line's bytes and a line end, so that lines cut elsewhere sum otherwise.
  constexpr uint64_t kPrime = 0x100000001B3ull;
  for (const char c : line) qwSum = (qwSum ^ static_cast<unsigned char>(c)) * kPrime;
  return (qwSum ^ 0x0Au) * kPrime;
}

void TDateiRead::CheckUnchanged() {
  if (!IsOpen()) return;
  if (!p_->opened.SameContent(p_->file.Status())) throw E_DateiRead(kReadFileChanged);
  if (!p_->opened.SameFile(PathStatus(sFileName))) throw E_DateiRead(kReadFileChanged);
}

void TDateiRead::BeginHolding() {
  p_->fHolding = true;
  p_->holdRaw.clear();
  p_->holdEnds.clear();
  p_->ReserveHold();
}

void TDateiRead::StopHolding() { p_->fHolding = false; }

void TDateiRead::SealSection(int32_t nStart, const SectionSeal& seal) {
  HeldSection& held = held_[nStart];
  held.nStart = nStart;
  held.seal = seal;
  p_->heldBefore += p_->holdRaw.size();
  // Kept with its reservation: a copy to fit would hold the section twice for a moment, and
  // the reserved pages no byte was written to cost no memory.
  held.raw = std::move(p_->holdRaw);
  held.ends = std::move(p_->holdEnds);
  p_->holdRaw = std::string();
  p_->holdEnds.clear();
  p_->fHolding = false;
}

std::shared_ptr<const HeldContainer> TDateiRead::TakeHeld() {
  std::shared_ptr<HeldContainer> held(new HeldContainer);
  held->sFileName = sFileName;
  held->source = std::make_unique<HeldContainer::Source>();
  held->source->file = std::move(p_->file);
  held->source->opened = p_->opened;
  held->sections = std::move(held_);
  held_.clear();
  Close();
  return held;
}

std::string TDateiRead::ReadDigest() {
  if (!IsOpen()) return "";
  Impl& r = *p_;
  if (r.fDigestBroken || r.bufferStart != r.digested) return "";
  if (!r.opened.SameContent(r.file.Status())) throw E_DateiRead(kReadFileChanged);
  r.digest.Update(r.buffer.get(), r.next);
  // Once told, the sum is gone; a second call has nothing to tell.
  r.fDigestBroken = true;
  return r.digest.FinishHex();
}

// ---- the held copy ----

HeldContainer::~HeldContainer() = default;

const HeldSection* HeldContainer::Find(int32_t nStart) const {
  const auto it = sections.find(nStart);
  return it == sections.end() ? nullptr : &it->second;
}

size_t HeldContainer::HeldBytes() const {
  size_t n = 0;
  for (const auto& [start, section] : sections) n += section.raw.size() + section.ends.size() * sizeof(uint32_t);
  return n;
}

void HeldContainer::CheckFile() const {
  if (!source->opened.SameContent(source->file.Status())) throw E_DateiRead(kReadFileChanged);
  if (!source->opened.SameFile(PathStatus(sFileName))) throw E_DateiRead(kReadFileChanged);
}

void HeldContainer::CheckBytes(const HeldSection& section, size_t begin, size_t end) const {
  if (!source->opened.SameContent(source->file.Status())) throw E_DateiRead(kReadFileChanged);
  uint64_t offset = static_cast<uint64_t>(section.nStart) + begin;
  const char* bytes = section.raw.data() + begin;
  size_t size = end - begin;
  char chunk[16 * 1024];
  while (size > 0) {
    const size_t want = std::min(size, sizeof chunk);
    const long long n = source->file.ReadAt(chunk, want, offset);
    if (n <= 0 || std::memcmp(chunk, bytes, static_cast<size_t>(n)) != 0) throw E_DateiRead(kReadFileChanged);
    offset += static_cast<uint64_t>(n);
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void HeldContainer::CheckAll() const {
  CheckFile();
  for (const auto& [start, section] : sections) CheckBytes(section, 0, section.raw.size());
}

HeldLines::HeldLines(std::shared_ptr<const HeldContainer> held, int32_t nStart)
    : held_(std::move(held)), section_(held_ ? held_->Find(nStart) : nullptr) {
  if (!section_) throw E_DateiRead(kReadNoFurtherLine);
  held_->CheckFile();
  held_->CheckBytes(*section_, 0, section_->raw.size());
}

std::string HeldLines::ReadLine() {
  const HeldSection& s = *section_;
  if (next_ >= s.ends.size()) throw E_DateiRead(kReadNoFurtherLine);
  const size_t begin = next_ == 0 ? 0 : s.ends[next_ - 1];
  const size_t end = s.ends[next_];
  if (begin >= checkedTo_) {
    // Whole lines, from this one on, up to at least a block's worth of bytes.
    const auto last = std::lower_bound(s.ends.begin() + static_cast<long>(next_), s.ends.end(),
                                       static_cast<uint32_t>(std::min(s.raw.size(), begin + kHeldCheckBlockBytes)));
    checkedTo_ = last == s.ends.end() ? s.raw.size() : *last;
    held_->CheckBytes(s, begin, checkedTo_);
  }
  ++next_;
  // The line as ReadLine gave it to the scan: without CR bytes and without its LF.
  std::string line;
  line.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (s.raw[i] != static_cast<char>(kCr)) line += s.raw[i];
  if (!line.empty() && line.back() == static_cast<char>(kLf)) line.pop_back();
  return line;
}
