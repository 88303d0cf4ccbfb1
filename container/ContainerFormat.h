#pragma once
// The firmware container's vocabulary, the one place it is written down: the section names and
// markers, the end line, the header keys, and the one writer of container text. The records
// inside the sections are Intel HEX (hex/IntelHexFormat.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum ContainerSectionId { kPreLoader = 0, kFlashLoader = 1, kFirmware = 2 };
constexpr int kContainerSections = 3;

// "PreLoader", "FlashLoader", "Firmware": the word of the markers.
const char* SectionName(ContainerSectionId id);
std::string SectionStartMarker(ContainerSectionId id);  // "#Start PreLoader"
std::string SectionEndMarker(ContainerSectionId id);    // "#Ende PreLoader"

// The line that ends the container; nothing behind it is read.
extern const char kContainerEnd[];  // "#Ende"

// Header lines are "#Key=value"; these are the keys the download knows.
extern const char kHeaderDevice[];   // "Device"
extern const char kHeaderVersion[];  // "Version"
extern const char kHeaderCpuId[];    // "CPU-ID"
extern const char kHeaderIdentNr[];  // "IdentNr"
constexpr char kHeaderMark = '#';
constexpr char kHeaderSeparator = '=';
bool IsHeaderKey(const std::string& key);
std::string HeaderLine(const std::string& key, const std::string& value);

// Editors on other systems put it in front of the text; it is no part of the first line.
extern const char kUtf8ByteOrderMark[];  // EF BB BF
constexpr size_t kUtf8ByteOrderMarkBytes = 3;

// Writes container text line by line into `sink`, each line followed by `eol`. Sections and
// header lines come in the order the caller writes them; End() writes the end line.
class ContainerWriter {
 public:
  using Sink = std::function<void(const std::string& text)>;
  explicit ContainerWriter(Sink sink, std::string eol = "\r\n");

  void Header(const std::string& key, const std::string& value);
  void Line(const std::string& text);  // any line, as it stands
  void Record(uint8_t type, uint16_t offset, const uint8_t* data, size_t size);
  void BeginSection(ContainerSectionId id);
  void EndSection(ContainerSectionId id);
  // The section's markers around `records`.
  void Section(ContainerSectionId id, const std::vector<std::string>& records);
  void End();

 private:
  Sink sink_;
  std::string eol_;
};

// The usual whole container: the four header lines, the three sections in their order, the end
// line. `sections` are the records of each section.
struct ContainerHeader {
  std::string sDevice, sVersion, sCpuId, sIdentNr;
};
std::string ContainerText(const ContainerHeader& header, const std::vector<std::string> sections[3],
                          const std::string& eol = "\r\n");
