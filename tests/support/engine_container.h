#pragma once
// Test helpers of the protocol engine's tests: Intel HEX records and firmware containers
// made in the test, and a temporary folder that cleans up after itself.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine_test {

// One Intel HEX record line (no line end).
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

inline std::string EofRecord() { return ":00000001FF"; }
inline std::string LinearBase(uint16_t upper) {
  return HexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)});
}

// A block of bytes cut into data records of `recordSize`, with an extended linear address
// record wherever the upper 16 bits change; no end-of-file record.
inline std::vector<std::string> DataRecords(uint32_t start, const std::vector<uint8_t>& bytes,
                                            size_t recordSize = 16) {
  std::vector<std::string> lines;
  uint32_t upper = 0;
  bool first = true;
  size_t off = 0;
  while (off < bytes.size()) {
    const uint32_t addr = start + static_cast<uint32_t>(off);
    if (first || (addr >> 16) != upper) {
      upper = addr >> 16;
      lines.push_back(LinearBase(static_cast<uint16_t>(upper)));
      first = false;
    }
    // a record stays inside its 64 KiB page
    const size_t n = std::min({recordSize, bytes.size() - off, size_t{0x10000} - (addr & 0xFFFF)});
    lines.push_back(HexRecord(0, static_cast<uint16_t>(addr & 0xFFFF),
                              std::vector<uint8_t>(bytes.begin() + static_cast<long>(off),
                                                   bytes.begin() + static_cast<long>(off + n))));
    off += n;
  }
  return lines;
}

inline std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// The three sections of a container, each as its record lines (end-of-file record included).
struct ContainerParts {
  std::vector<std::string> header{"#Device=1", "#Version=1.00", "#CPU-ID=0xC5", "#IdentNr=4711"};
  std::vector<std::string> preLoader, flashLoader, firmware;
  bool hasPreLoader = true, hasFlashLoader = true, hasFirmware = true;  // markers written
};

inline std::string ContainerText(const ContainerParts& p, const std::string& eol = "\n") {
  std::string s;
  auto add = [&](const std::string& l) { s += l + eol; };
  for (const auto& h : p.header) add(h);
  auto section = [&](bool present, const char* name, const std::vector<std::string>& lines) {
    if (!present) return;
    add(std::string("#Start ") + name);
    for (const auto& l : lines) add(l);
    add(std::string("#Ende ") + name);
  };
  section(p.hasPreLoader, "PreLoader", p.preLoader);
  section(p.hasFlashLoader, "FlashLoader", p.flashLoader);
  section(p.hasFirmware, "Firmware", p.firmware);
  add("#Ende");
  return s;
}

// A small container of the usual shape: pre-loader of two records, flash loader of a few,
// firmware of `firmwareBytes` bytes at 0x10000.
inline ContainerParts SmallContainer(size_t firmwareBytes = 256) {
  ContainerParts p;
  p.preLoader = DataRecords(0x0100, PatternBytes(24, 1), 16);
  p.preLoader.push_back(EofRecord());
  p.flashLoader = DataRecords(0x0200, PatternBytes(64, 2), 16);
  p.flashLoader.push_back(EofRecord());
  p.firmware = DataRecords(0x10000, PatternBytes(firmwareBytes, 3), 16);
  p.firmware.push_back(EofRecord());
  return p;
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vantrel-engine.XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = Path(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  static void RemoveTree(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string p = dir + "/" + name;
        struct stat st{};
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(p);
        else ::unlink(p.c_str());
      }
      ::closedir(d);
    }
    ::rmdir(dir.c_str());
  }
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text fields (sixth field on) of the trace lines written under `function`.
inline std::vector<std::string> TraceTexts(const std::string& log, const std::string& function) {
  std::vector<std::string> texts;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t pos = 0;
    std::vector<std::string> fields;
    for (int i = 0; i < 5; ++i) {
      const size_t tab = line.find('\t', pos);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(pos, tab - pos));
      pos = tab + 1;
    }
    if (fields.size() == 5 && fields[4] == function) texts.push_back(line.substr(pos));
  }
  return texts;
}

}  // namespace engine_test
