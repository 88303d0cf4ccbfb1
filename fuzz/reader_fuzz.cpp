// libFuzzer target: any bytes as a container file, read with TDateiRead the way the
// preparation scan reads it and decoded with TIntelHexQuelt; any bytes as a path for
// TDateiName. Besides crashes and sanitizer reports it checks what must always hold:
// the lines and positions follow the line rules, a saved position leads back to its line,
// and a failing record leaves the range alone.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hex/IntelHexQuelt.h"
#include "container/DateiName.h"
#include "container/DateiRead.h"

namespace {

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                  \
    }                                                                \
  } while (0)

struct Piece {
  std::string text;
  int32_t positionAfter;
};

// The line rules, one byte at a time: CR dropped, Ctrl-Z ends the text, LF ends a line,
// pieces of at most 1023 characters with the LF counted.
std::vector<Piece> ModelPieces(const uint8_t* data, size_t size) {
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
      pieces.push_back({piece, static_cast<int32_t>(i + 1)});
      piece.clear();
      any = false;
      continue;
    }
    piece += c;
    if (piece.size() == 1023) {
      pieces.push_back({piece, static_cast<int32_t>(i + 1)});
      piece.clear();
      any = false;
    }
  }
  if (any) pieces.push_back({piece, static_cast<int32_t>(i)});
  return pieces;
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
    if (type != 0) CHECK(hex.GetMin() == min && hex.GetMax() == max);
  } catch (const E_IntelHexQuelt& e) {
    CHECK(e.nCode >= 2 && e.nCode <= 5);
    CHECK(hex.GetMin() == min && hex.GetMax() == max);
  } catch (const E_IntelHexEmptyLine&) {
    CHECK(line.empty());
  }
}

void FuzzReader(const uint8_t* data, size_t size) {
  const int fd = memfd_create("container", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::vector<Piece> expected = ModelPieces(data, written);

  TDateiRead reader(path);
  CHECK(reader.Exists());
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
      CHECK(e.nCode == kHexNoHexDigit);
      break;
    }
    const int32_t position = reader.GetPosition();
    CHECK(got.size() < expected.size());
    CHECK(line == expected[got.size()].text);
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
  reader.Close();
  close(fd);
}

void FuzzName(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const TDateiName n(path);
  CHECK(n.GetName().size() <= 255 && n.GetDir().size() <= 257);
  CHECK(n.GetFileName().size() <= 510);
  const std::string merged = n.GetPath();
  // Splitting the merged path again gives the same parts.
  const TDateiName again(merged);
  CHECK(again.GetName() == n.GetName() || merged.size() > 260);
  (void)n.GetPathWithExt(".log");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader(data, size);
  FuzzName(data, size < 400 ? size : 400);
  return 0;
}
