// vantrel-fwcgen: writes a synthetic firmware container, the same bytes for the same options,
// for tests, benchmarks and trying the tools without a real firmware.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/ContainerFormat.h"
#include "hex/IntelHexFormat.h"

namespace {

// Parse turns the command line into one checked Options value before any byte is generated or any
// file opened. main then draws three byte vectors from the seed and sends each through
// WriteSection and WriteRecords to a ContainerWriter, whose text comes back through a callback
// into Writer's buffer and from there to the output. The container is finished first; the optional
// hex and binary outputs follow and reuse the same firmware vector, so all of them describe the
// same image. Errors found here end the process through Fail, so an output begun earlier can
// remain on disk.
const char kUsage[] =
    "usage: vantrel-fwcgen [options] [-o FILE.fwc]\n"
    "Writes a firmware container with synthetic data (to standard output without -o).\n"
    "  --preloader BYTES         pre-loader size (default 48)\n"
    "  --flashloader BYTES       flash loader size (default 384)\n"
    "  --firmware BYTES          firmware size (default 4096; suffixes K and M allowed)\n"
    "  --record-length N         data bytes per record, 1..255 (default 16)\n"
    "  --base ADDR               firmware start address (default 0x020000)\n"
    "  --preloader-base ADDR     (default 0x000000)\n"
    "  --flashloader-base ADDR   (default 0x000400)\n"
    "  --cpu-id N                identification byte of the target (default 0xC5)\n"
    "  --device TEXT             value of #Device (default 1)\n"
    "  --version TEXT            value of #Version (default 1.00)\n"
    "  --ident TEXT              value of #IdentNr (default 4711-0815)\n"
    "  --eol crlf|lf             line ends (default crlf)\n"
    "  --seed N                  seed of the data bytes (default 1)\n"
    "  --hex FILE                also write the firmware records as a plain Intel HEX file\n"
    "  --bin FILE                also write the firmware image as a binary file\n";

constexpr uint64_t kAddressSpace = 1ull << 32;

// The defaults are repeated in kUsage, so change both together. With them the sections lie apart:
// 0x000 to 0x02F, 0x400 to 0x57F and 0x20000 to 0x20FFF. An empty hexOut or binOut means that
// output is not written.
struct Options {
  uint64_t preLoaderBytes = 48;
  uint64_t flashLoaderBytes = 384;
  uint64_t firmwareBytes = 4096;
  unsigned recordLength = 16;
  uint64_t firmwareBase = 0x020000;
  uint64_t preLoaderBase = 0x000000;
  uint64_t flashLoaderBase = 0x000400;
  unsigned cpuId = 0xC5;
  std::string device = "1";
  std::string version = "1.00";
  std::string ident = "4711-0815";
  std::string eol = "\r\n";
  uint64_t seed = 1;
  std::string out = "-";
  std::string hexOut;
  std::string binOut;
};

// Messages go to stderr because stdout may be carrying the container. std::exit does not unwind
// the stack, so a live Writer's destructor does not run and text still in its buf_ is dropped.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "vantrel-fwcgen: %s\n", what.c_str());
  std::exit(2);
}

// Base 0 lets strtoull take decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. A
// suffix shifts the value: "4K" gives 4 << 10 = 4096. Whatever follows the suffix is refused, as
// in "4KB".
uint64_t Number(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  uint64_t v = std::strtoull(text, &end, 0);
  // strtoull itself accepts a leading minus and returns the negated value as a huge unsigned
  // number, hence the test of the first character. errno reports a value out of range, which is
  // why it is cleared before the call.
  if (errno || end == text || *text == '-') Fail(std::string("bad number for ") + option + ": " + text);
  if (*end == 'K' || *end == 'k') v <<= 10, ++end;
  else if (*end == 'M' || *end == 'm') v <<= 20, ++end;
  if (*end) Fail(std::string("bad number for ") + option + ": " + text);
  return v;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Help is the one option without a value and is handled above; from here on an option consumes
    // the next argument too. A repeated option overrides the earlier one.
    if (i + 1 >= argc) Fail("missing value for " + a + "\n" + kUsage);
    const char* v = argv[++i];
    if (a == "--preloader") o.preLoaderBytes = Number(a.c_str(), v);
    else if (a == "--flashloader") o.flashLoaderBytes = Number(a.c_str(), v);
    else if (a == "--firmware") o.firmwareBytes = Number(a.c_str(), v);
    else if (a == "--record-length") o.recordLength = static_cast<unsigned>(Number(a.c_str(), v));
    else if (a == "--base") o.firmwareBase = Number(a.c_str(), v);
    else if (a == "--preloader-base") o.preLoaderBase = Number(a.c_str(), v);
    else if (a == "--flashloader-base") o.flashLoaderBase = Number(a.c_str(), v);
    else if (a == "--cpu-id") o.cpuId = static_cast<unsigned>(Number(a.c_str(), v));
    else if (a == "--device") o.device = v;
    else if (a == "--version") o.version = v;
    else if (a == "--ident") o.ident = v;
    else if (a == "--seed") o.seed = Number(a.c_str(), v);
    else if (a == "--hex") o.hexOut = v;
    else if (a == "--bin") o.binOut = v;
    else if (a == "-o") o.out = v;
    else if (a == "--eol") {
      const std::string e = v;
      if (e == "crlf") o.eol = "\r\n";
      else if (e == "lf") o.eol = "\n";
      else Fail("--eol takes crlf or lf");
    } else {
      Fail("unknown option " + a + "\n" + kUsage);
    }
  }
  if (o.recordLength < 1 || o.recordLength > 255) Fail("--record-length must be 1..255");
  if (o.cpuId > 0xFF) Fail("--cpu-id must be a byte");
  // The end is exclusive, so a section may reach exactly 4 GiB: base 0xFFFFF000 with 4096 bytes
  // passes. WriteRecords relies on this limit, as it stores the upper address half in two bytes.
  if (o.preLoaderBase + o.preLoaderBytes > kAddressSpace ||
      o.flashLoaderBase + o.flashLoaderBytes > kAddressSpace ||
      o.firmwareBase + o.firmwareBytes > kAddressSpace) {
    Fail("a section does not fit below 4 GiB");
  }
  return o;
}

// splitmix64: a fixed, well-known generator, so that a seed gives the same bytes everywhere.
class Bytes {
 public:
  explicit Bytes(uint64_t seed) : state_(seed) {}
  // Each round yields eight bytes, lowest first by shifting, so the result does not depend on the
  // host's byte order. For n = 10 the second round supplies two bytes and its other six are
  // discarded.
  std::vector<uint8_t> Take(uint64_t n) {
    std::vector<uint8_t> v(n);
    for (uint64_t i = 0; i < n; i += 8) {
      uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      for (uint64_t k = 0; k < 8 && i + k < n; ++k) v[i + k] = static_cast<uint8_t>(z >> (8 * k));
    }
    return v;
  }

 private:
  uint64_t state_;
};

// Buffered writing of the container's lines, through the one container writer; the large
// containers of the benchmarks run to 200 MB.
class Writer {
 public:
  // The callback captures this, so the object must stay where it was constructed.
  Writer(const std::string& path, const std::string& eol)
      : lines_([this](const std::string& text) { Append(text); }, eol) {
    if (path == "-") {
      f_ = stdout;
    } else {
      f_ = std::fopen(path.c_str(), "wb");
      if (!f_) Fail("cannot write " + path + ": " + std::strerror(errno));
    }
    path_ = path;
  }
  ~Writer() { Finish(); }

  ContainerWriter& Lines() { return lines_; }

  // May be called repeatedly: f_ is null after the first call, which makes the destructor's call
  // do nothing. The fflush brings out write errors that stdio buffering would hide; stdout is
  // flushed but left open.
  void Finish() {
    if (!f_) return;
    Flush(true);
    const bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
    if (f_ != stdout) std::fclose(f_);
    f_ = nullptr;
    if (!ok) Fail("cannot write " + path_);
  }

 private:
  // Without `all`, text is collected until 64 KiB are reached, which saves an fwrite per line.
  void Flush(bool all) {
    if (!all && buf_.size() < (1u << 16)) return;
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      Fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    buf_.clear();
  }

  void Append(const std::string& text) {
    buf_ += text;
    Flush(false);
  }

  std::FILE* f_ = nullptr;
  std::string path_;
  std::string buf_;
  ContainerWriter lines_;
};

// The records of one block of data: an extended linear address record at the start and at
// every 64 KiB boundary, data records that never cross one, and the end-of-file record.
void WriteRecords(ContainerWriter& w, uint64_t base, const std::vector<uint8_t>& data,
                  unsigned recordLength) {
  // No address below 4 GiB has this upper half, so the first pass emits a base record even for
  // address 0. Empty data skips the loop and yields the end-of-file record alone.
  uint64_t upper = UINT64_MAX;
  for (uint64_t done = 0; done < data.size();) {
    const uint64_t address = base + done;
    if (address >> 16 != upper) {
      upper = address >> 16;
      const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      w.Record(kRecordLinearBase, 0, value, 2);
    }
    uint64_t n = std::min<uint64_t>(recordLength, data.size() - done);
    // At address 0x1FFF8 with 16-byte records, 0x10000 - 0xFFF8 leaves 8 bytes; the next pass
    // starts at 0x20000 and writes a new base record first. Without this cut the 16-bit record
    // offset would wrap inside a record.
    n = std::min<uint64_t>(n, 0x10000 - (address & 0xFFFF));
    w.Record(kRecordData, static_cast<uint16_t>(address), data.data() + done, n);
    done += n;
  }
  w.Record(kRecordEndOfFile, 0, nullptr, 0);
}

void WriteSection(ContainerWriter& w, ContainerSectionId id, uint64_t base, const std::vector<uint8_t>& data,
                  unsigned recordLength) {
  w.BeginSection(id);
  WriteRecords(w, base, data, recordLength);
  w.EndSection(id);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);

  // Each section draws from its own stream, so that the size of one leaves the others alone.
  const std::vector<uint8_t> preLoader = Bytes(o.seed * 3 + 1).Take(o.preLoaderBytes);
  // The multiplier keeps neighbouring seeds apart: seed 1 starts the streams at 4, 5 and 6, seed 2
  // at 7, 8 and 9.
  const std::vector<uint8_t> flashLoader = Bytes(o.seed * 3 + 2).Take(o.flashLoaderBytes);
  const std::vector<uint8_t> firmware = Bytes(o.seed * 3 + 3).Take(o.firmwareBytes);

  {
    Writer out(o.out, o.eol);
    ContainerWriter& w = out.Lines();
    char cpuId[8];
    // Parse has limited cpuId to one byte, so the text is four characters, such as 0xC5, and fits
    // the buffer.
    std::snprintf(cpuId, sizeof cpuId, "0x%02X", o.cpuId);
    w.Header(kHeaderDevice, o.device);
    w.Header(kHeaderVersion, o.version);
    w.Header(kHeaderCpuId, cpuId);
    w.Header(kHeaderIdentNr, o.ident);
    WriteSection(w, kPreLoader, o.preLoaderBase, preLoader, o.recordLength);
    WriteSection(w, kFlashLoader, o.flashLoaderBase, flashLoader, o.recordLength);
    WriteSection(w, kFirmware, o.firmwareBase, firmware, o.recordLength);
    w.End();
    out.Finish();
  }
  if (!o.hexOut.empty()) {
    Writer out(o.hexOut, o.eol);
    // Calling WriteRecords directly leaves out the headers and section marks, so only the Intel
    // HEX records are written.
    WriteRecords(out.Lines(), o.firmwareBase, firmware, o.recordLength);
    out.Finish();
  }
  if (!o.binOut.empty()) {
    std::FILE* f = std::fopen(o.binOut.c_str(), "wb");
    if (!f) Fail("cannot write " + o.binOut + ": " + std::strerror(errno));
    const bool ok = std::fwrite(firmware.data(), 1, firmware.size(), f) == firmware.size();
    // fclose stands first in the condition so that the file is closed even after a short write; it
    // also reports errors that appear only when the buffer is flushed.
    if (std::fclose(f) != 0 || !ok) Fail("cannot write " + o.binOut);
  }
  return 0;
}
