// libFuzzer target: any bytes as a container file, read with TDateiRead the way the
// preparation scan reads it and decoded with TIntelHexQuelt, scanned whole with the container
// scan, prepared for a download as the worker prepares it (with the refusals the download
// would make later); the same bytes as an INI file read and written; any bytes as a path for
// TDateiName. Besides crashes and sanitizer reports it checks what must always hold: the
// lines and positions follow the line rules, a saved position leads back to its line, a
// failing record leaves the range alone, the scan reports only what the file holds, the
// preparation ends in an outcome, an INI key reads alike alone and in its section, and the
// file name parts keep their widths. An exception outside the reader's, the decoder's and the
// container's own refusals is a finding, as is a crash.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/ContainerPrepare.h"
#include "container/ContainerScan.h"
#include "container/DateiName.h"
#include "container/DateiRead.h"
#include "hex/IntelHexQuelt.h"
#include "platform/ini_file.h"

namespace {

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                  \
    }                                                                \
  } while (0)

// The widths a file name keeps on Linux: 4096 bytes of path, 255 for one component.
constexpr size_t kMaxPath = 4096;
constexpr size_t kMaxPart = 255;
constexpr size_t kMaxDrive = 2;

const std::string kBom = "\xEF\xBB\xBF";

struct Piece {
  std::string text;
  int32_t positionAfter;
};

// The line rules, one byte at a time: CR dropped, Ctrl-Z ends the text, LF ends a line,
// pieces of at most 1023 characters with the LF counted. `offset` is where `data` lies in
// the file.
std::vector<Piece> ModelPieces(const uint8_t* data, size_t size, size_t offset = 0) {
  std::vector<Piece> pieces;
  std::string piece;
  bool any = false;
  size_t i = 0;
  for (; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\x1A') break;
    if (c == '\r') continue;
    any = true;
    if (c == '\n') {
      pieces.push_back({piece, static_cast<int32_t>(offset + i + 1)});
      piece.clear();
      any = false;
      continue;
    }
    piece += c;
    if (piece.size() == 1023) {
      pieces.push_back({piece, static_cast<int32_t>(offset + i + 1)});
      piece.clear();
      any = false;
    }
  }
  if (any) pieces.push_back({piece, static_cast<int32_t>(offset + i)});
  return pieces;
}

// A line of the file as the reader and the scan may see it: a byte-order mark before the
// first line may be skipped.
std::string Seen(const std::vector<Piece>& model, size_t index) {
  const std::string& text = model[index].text;
  if (index == 0 && text.compare(0, kBom.size(), kBom) == 0) return text.substr(kBom.size());
  return text;
}
bool SameLine(const std::string& seen, const std::vector<Piece>& model, size_t index) {
  return seen == model[index].text || seen == Seen(model, index);
}

bool StartsWithNoCase(const std::string& text, const std::string& start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(start[i])))
      return false;
  return true;
}

void FuzzDecoder(const std::string& line, TIntelHexQuelt& hex) {
  const uint32_t min = hex.GetMin(), max = hex.GetMax();
  try {
    const uint8_t type = hex.ParseLine(line);
    if (type == TIntelHexQuelt::kNoRecord && line[0] != ':') {
      CHECK(hex.GetMin() == min && hex.GetMax() == max);
      return;
    }
    CHECK(line.size() >= 11u + 2u * hex.bSize);
    CHECK((hex.pData() != nullptr) == (hex.bSize > 0));
    if (hex.bSize) {
      volatile uint8_t last = hex.pData()[hex.bSize - 1];
      (void)last;
    }
    if (type != kRecordData) CHECK(hex.GetMin() == min && hex.GetMax() == max);
  } catch (const E_IntelHexQuelt& e) {
    CHECK(e.nCode == kHexShortLine || e.nCode == kHexNoHexDigit || e.nCode == kHexNoMemory ||
          e.nCode == kHexBadChecksum);
    CHECK(hex.GetMin() == min && hex.GetMax() == max);
  } catch (const E_IntelHexEmptyLine&) {
    CHECK(line.empty());
  }
}

// The bytes as a file that the reader opens by name: one memory file, refilled for every
// input; -1 when the system has none.
int MemoryFile(const uint8_t* data, size_t size, size_t& written) {
  static const int fd = memfd_create("container", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) return -1;
  written = 0;
  while (written < size) {
    const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return fd;
}

void FuzzReader(TDateiRead& reader, const std::vector<Piece>& expected) {
  reader.Open();
  TIntelHexQuelt hex(true);
  std::vector<Piece> got;
  for (;;) {
    const int percent = reader.GetPercent();
    CHECK(percent >= 0 && percent <= 100);
    std::string line;
    try {
      line = reader.ReadLine();
    } catch (const E_DateiRead& e) {
      CHECK(e.nCode == kReadNoFurtherLine);
      break;
    }
    const int32_t position = reader.GetPosition();
    CHECK(got.size() < expected.size());
    CHECK(SameLine(line, expected, got.size()));
    CHECK(position == expected[got.size()].positionAfter);
    got.push_back({line, position});

    if (hex.IsActive()) FuzzDecoder(line, hex);
    if (line.compare(0, 7, "#Start ") == 0) hex.Start();
    if (line.compare(0, 6, "#Ende ") == 0) hex.Reset();
    if (line.size() >= 1 && line[0] == ':' && !hex.IsActive()) {
      TIntelHexQuelt loose(true);
      FuzzDecoder(line, loose);
    }
  }
  CHECK(got.size() == expected.size());

  // Every saved position leads back to the line behind it; a few are tried in input order.
  for (size_t k = 0; k + 1 < got.size(); k += 1 + got.size() / 8) {
    reader.SetPosition(got[k].positionAfter);
    CHECK(reader.ReadLine() == got[k + 1].text);
  }
  reader.SetPosition(0);
  if (!got.empty()) CHECK(reader.ReadLine() == got[0].text);
}

// The reader's, the decoder's and the container's failures: each a refusal of the file. Any
// other exception (a bad_alloc from a size read in the file, an out_of_range from a cut
// line, ...) is a fault.
bool IsRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E_DateiRead&) {
    return true;
  } catch (const E_IntelHexQuelt&) {
    return true;
  } catch (const E_IntelHexEmptyLine&) {
    return true;
  } catch (const E_ContainerDefect&) {
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not a refusal: %s\n", e.what());
    return false;
  } catch (...) {
    std::fprintf(stderr, "not a refusal: no std::exception\n");
    return false;
  }
}

// The index of the model line that ends at `position`, or -1.
long LineEndingAt(const std::vector<Piece>& model, uint32_t position) {
  for (size_t i = 0; i < model.size(); ++i)
    if (model[i].positionAfter == static_cast<int32_t>(position)) return static_cast<long>(i);
  return -1;
}

// The whole scan: whatever the bytes, it ends complete, terminated or with an exception of
// the error model, and every value it reports stands in the file.
void FuzzScan(TDateiRead& reader, const std::vector<Piece>& model, size_t size, size_t stopAfter) {
  reader.SetPosition(0);
  ContainerScanHooks hooks;
  size_t asked = 0, calls = 0;
  int lastPercent = -1;
  bool stopped = false;
  hooks.terminated = [&] {
    ++calls;
    CHECK(!stopped);  // never asked again once it said stop
    if (stopAfter && ++asked >= stopAfter) stopped = true;
    return stopped;
  };
  hooks.percent = [&](int percent) {
    CHECK(percent >= 0 && percent <= 100);
    CHECK(percent >= lastPercent);  // the scan only reads forward
    lastPercent = percent;
  };
  hooks.sectionStart = [&](ContainerSectionId id, uint32_t dwStart) {
    CHECK(id >= kPreLoader && id <= kFirmware);
    CHECK(dwStart <= size);
    // Behind a start marker: a line of the file ends there and begins with the marker word.
    const long i = LineEndingAt(model, dwStart);
    CHECK(i >= 0);
    CHECK(Seen(model, static_cast<size_t>(i)).compare(0, 1, "#") == 0);
  };
  hooks.sectionEnd = [&](ContainerSectionId id, const ContainerSection& s) {
    CHECK(id >= kPreLoader && id <= kFirmware);
    CHECK(s.dwStart <= size);
    CHECK(s.dwZeilen >= 1 && s.dwZeilen <= model.size());  // the end marker counts
    const bool empty = s.dwMin == 0xFFFFFFFFu && s.dwMax == 0;
    CHECK(empty || s.dwMin <= s.dwMax);
    char info[32];
    std::snprintf(info, sizeof info, "[0x%06X..0x%06X]", s.dwMin, s.dwMax);
    CHECK(s.sInfo == info);
  };
  hooks.header = [&](const std::string& key, const std::string& value) {
    CHECK(key == "Device" || key == "Version" || key == "CPU-ID" || key == "IdentNr");
    bool found = false;
    for (size_t i = 0; i < model.size() && !found; ++i) {
      const std::string line = Seen(model, i);
      found = StartsWithNoCase(line, "#" + key) && line.find(value, key.size() + 1) != std::string::npos;
    }
    CHECK(found);
  };
  try {
    const ScanOutcome outcome = ScanContainer(reader, hooks);
    if (outcome == ScanOutcome::Terminated) {
      CHECK(stopped);
    } else {
      CHECK(!stopped);
      // It ended at the container's end line, which the file therefore holds.
      bool end = false;
      for (size_t i = 0; i < model.size() && !end; ++i) end = StartsWithNoCase(Seen(model, i), "#Ende");
      CHECK(end);
    }
  } catch (...) {
    CHECK(IsRefusal(std::current_exception()));
  }
  reader.Close();
}

// The preparation the worker makes before a download: whatever the bytes, it returns an
// outcome and never throws; a failure of the scan keeps a refusal as its reason; a ready
// container holds the supported device, an open reader and three sealed sections or the
// refusals that say which is missing; the refusals themselves never throw.
void FuzzPrepare(const std::string& path, const std::vector<Piece>& model) {
  std::unique_ptr<TDateiRead> reader;
  ContainerInfo info;
  PrepareResult result;
  try {
    result = PrepareContainer(path, reader, CollectInto(info));
  } catch (...) {
    std::fprintf(stderr, "the preparation threw\n");
    std::abort();
  }
  switch (result.outcome) {
    case PrepareOutcome::Terminated:
      CHECK(false);  // nothing asked it to stop
      break;
    case PrepareOutcome::Failed:
      if (result.error) {
        CHECK(IsRefusal(result.error));
        CHECK(!reader);
        CHECK(result.dwLine >= 1 && result.dwLine <= model.size() + 1);
      } else {
        CHECK(result.text == TextId::UnsupportedDevice);
        CHECK(info.sDevice != kSupportedDevice);
      }
      break;
    case PrepareOutcome::Ready: {
      CHECK(reader != nullptr);
      CHECK(info.sDevice == kSupportedDevice);
      const std::vector<std::string> refusals = DownloadRefusals(info);
      bool allSections = true;
      for (const ContainerSection& s : info.sections) allSections = allSections && s.dwZeilen > 0;
      // A section that never closed is always refused.
      if (!allSections) CHECK(!refusals.empty());
      for (const std::string& r : refusals) CHECK(!r.empty());
      break;
    }
  }
  if (reader) reader->Close();
}

// The name of the first section the bytes hold ("[name]"), else a fixed one.
std::string FirstSection(const std::string& text) {
  const size_t open = text.find('[');
  const size_t close = open == std::string::npos ? open : text.find(']', open + 1);
  if (close == std::string::npos) return "Vantrel";
  return text.substr(open + 1, close - open - 1);
}

// The bytes as an INI file: every key the section read gives reads alone as the same value,
// cut to 255 characters where the single read cuts; a write of a plain value reads back.
void FuzzIni(const std::string& path, const std::string& text, const std::string& scratch) {
  const std::string section = FirstSection(text);
  const std::map<std::string, std::string> all = IniReadSection(path, section);
  for (const auto& [key, value] : all) {
    const std::optional<std::string> whole = IniReadWholeValue(path, section, key);
    const std::optional<std::string> cut = IniReadValue(path, section, key);
    CHECK(whole && *whole == value);
    CHECK(cut && *cut == CutToChars(value, kIniMaxValueChars));
    CHECK(cut->size() <= 4 * kIniMaxValueChars);
  }
  // An empty section read means no key of it reads alone either.
  if (all.empty()) CHECK(!IniReadWholeValue(path, section, "Port"));
  // Writes go through a real file and a rename: only every few inputs, to keep the pace.
  if (scratch.empty() || text.size() % 7 != 3) return;
  {
    FILE* f = std::fopen(scratch.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string key = all.empty() ? std::string("Port") : all.begin()->first;
  const std::string value = "v" + std::to_string(text.size());
  if (IniWriteValue(scratch, section, key, value)) {
    const std::optional<std::string> back = IniReadWholeValue(scratch, section, key);
    CHECK(back && *back == value);
    // The other keys of the section keep their values.
    for (const auto& [other, old] : all)
      if (other != key) CHECK(IniReadWholeValue(scratch, section, other) == old);
  }
}

void FuzzName(const std::string& path) {
  const TDateiName n(path);
  const std::string dir = n.GetDir();
  const std::string name = n.GetName();
  const std::string file = n.GetFileName();
  CHECK(name.size() <= kMaxPart);
  CHECK(file.size() <= 2 * kMaxPart);
  CHECK(file.compare(0, name.size(), name) == 0);
  CHECK(dir.size() <= kMaxDrive + kMaxPath - 1);
  const std::string merged = n.GetPath();
  CHECK(merged.size() <= kMaxPath + 2);  // a drive's colon and one separator may be added
  // The parts are pieces of the path: nothing is made up.
  if (path.size() <= kMaxPath && !name.empty()) CHECK(path.find(name) != std::string::npos);
  // Splitting the merged path again gives the same parts, with a separator at most added to
  // a directory that ended in "." or "..".
  if (merged.size() <= kMaxPath) {
    const TDateiName again(merged);
    CHECK(again.GetName() == name);
    CHECK(again.GetFileName() == file);
    CHECK(again.GetDir() == dir || again.GetDir() == dir + "/");
  }
  const std::string withLog = n.GetPathWithExt(".log");
  CHECK(withLog.size() >= 4 && withLog.compare(withLog.size() - 4, 4, ".log") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t written = 0;
  const int fd = MemoryFile(data, size, written);
  if (fd >= 0) {
    TDateiRead reader("/proc/self/fd/" + std::to_string(fd));
    if (size % 8 == 0) CHECK(reader.Exists());
    const std::vector<Piece> model = ModelPieces(data, written);
    FuzzReader(reader, model);
    // Every fifth input is stopped part-way through, after a count of lines it names itself.
    const size_t stopAfter = size % 5 == 4 ? 1 + size % 13 : 0;
    FuzzScan(reader, model, written, stopAfter);
    reader.Close();
    const std::string file = "/proc/self/fd/" + std::to_string(fd);
    FuzzPrepare(file, model);
    static const std::string scratch = [] {
      // In memory where the system has it: every write syncs its file and folder.
      struct stat st {};
      char dir[64];
      std::snprintf(dir, sizeof dir, "%s/vantrel-fuzz-XXXXXX", stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
      return mkdtemp(dir) ? std::string(dir) + "/fuzz.ini" : std::string();
    }();
    FuzzIni(file, std::string(reinterpret_cast<const char*>(data), written), scratch);
  }
  const std::string path(reinterpret_cast<const char*>(data), size);
  FuzzName(path);
  // Beyond the path width: the same bytes repeated past 4096.
  if (size > 0 && size % 3 == 0) {
    std::string longPath;
    while (longPath.size() <= kMaxPath + 300) longPath += path;
    FuzzName(longPath);
  }
  return 0;
}
