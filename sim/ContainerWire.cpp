#include "sim/ContainerWire.h"

#include "hex/IntelHexQuelt.h"
#include "container/DateiRead.h"

#include <map>

namespace {

enum Section { kPreLoader, kFlashLoader, kFirmware, kSectionCount };

const char* const kSectionNames[kSectionCount] = {"PreLoader", "FlashLoader", "Firmware"};
const char* const kStageNames[kSectionCount] = {"pre-loader", "flash-loader", "firmware"};

constexpr uint8_t kData = 0x00, kEndOfFile = 0x01, kSegmentAddress = 0x02, kLinearAddress = 0x04;

std::string LineRef(int lineNumber) { return "line " + std::to_string(lineNumber) + " of the file"; }

// Where the scan leaves each section: the position behind its start marker and its line
// count (lines behind the last start marker of any section, up to and with its end marker).
struct ScanResult {
  std::map<std::string, std::string> header;
  int32_t start[kSectionCount] = {0, 0, 0};
  uint32_t lines[kSectionCount] = {0, 0, 0};
};

ScanResult Scan(TDateiRead& reader) {
  ScanResult scan;
  TIntelHexQuelt decoder(true);
  uint32_t counter = 0;
  int lineNumber = 0;
  reader.Open();
  for (;;) {
    std::string line;
    try {
      line = reader.ReadLine();
    } catch (const E_DateiRead&) {
      throw ContainerRefused("no line \"#Ende\": the PC's scan runs into the end of the file");
    }
    ++lineNumber;
    ++counter;
    // The PC's scan takes a file that an editor began with a UTF-8 byte order mark.
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (decoder.IsActive()) {
      try {
        decoder.ParseLine(line);
      } catch (const std::exception&) {
        throw ContainerRefused(LineRef(lineNumber) + " is not a well-formed record: the PC's scan refuses the file");
      }
    }
    for (int s = 0; s < kSectionCount; ++s) {
      if (line == std::string("#Start ") + kSectionNames[s]) {
        scan.start[s] = reader.GetPosition();
        counter = 0;
        decoder.Start();
      } else if (line == std::string("#Ende ") + kSectionNames[s]) {
        scan.lines[s] = counter;
        decoder.Reset();
      }
    }
    const auto equals = line.find('=');
    if (!line.empty() && line[0] == '#' && equals != std::string::npos)
      scan.header[line.substr(1, equals - 1)] = line.substr(equals + 1);
    if (line == "#Ende") break;
  }
  reader.Close();
  return scan;
}

// Reads one stage's section as the transfer step does: from the recorded position up to the
// first end-of-file record, whatever markers lie between.
void ReadStage(TDateiRead& reader, Section section, int32_t start, ContainerWire& wire) {
  TIntelHexQuelt decoder(true);
  decoder.Start();
  reader.Open();
  reader.SetPosition(start);
  for (;;) {
    std::string line;
    try {
      line = reader.ReadLine();
    } catch (const E_DateiRead&) {
      throw ContainerRefused(std::string("the ") + kStageNames[section] +
                             " section has no end-of-file record: the PC's transfer runs into the end of the file");
    }
    uint8_t type;
    try {
      type = decoder.ParseLine(line);
    } catch (const std::exception&) {
      throw ContainerRefused(std::string("the ") + kStageNames[section] +
                             " transfer meets a line that is not a record: \"" + line.substr(0, 40) + "\"");
    }
    if (section == kPreLoader) {
      if (type == kData) wire.preLoader.insert(wire.preLoader.end(), decoder.pData(), decoder.pData() + decoder.bSize);
    } else if (type == kData || type == kEndOfFile || type == kSegmentAddress || type == kLinearAddress) {
      (section == kFlashLoader ? wire.flashLoaderLines : wire.firmwareLines).push_back(line);
    }
    if (type == kEndOfFile) break;
  }
  reader.Close();
}

std::optional<uint8_t> ParseCpuId(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() != 4 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  const int high = digit(text[2]), low = digit(text[3]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<uint8_t>(high * 16 + low);
}

}  // namespace

ContainerWire ReadContainerWire(const std::string& fileName) {
  if (fileName.empty()) throw ContainerRefused("no container file named");
  TDateiRead reader(fileName);
  if (!reader.Exists()) throw ContainerRefused("cannot open " + fileName);

  ContainerWire wire;
  wire.fileName = fileName;
  try {
    const ScanResult scan = Scan(reader);
    const auto header = [&](const char* key) {
      const auto it = scan.header.find(key);
      return it == scan.header.end() ? std::string() : it->second;
    };
    if (header("Device") != "1") throw ContainerRefused("\"Device\" is not \"1\": the PC refuses the target type");
    wire.cpuIdText = header("CPU-ID");
    wire.cpuId = ParseCpuId(wire.cpuIdText);
    wire.version = header("Version");
    wire.identNr = header("IdentNr");
    for (int s = 0; s < kSectionCount; ++s) {
      // A section the scan never closed has the line count 0: the pre-loader step refuses
      // it, the other two fail on their first line.
      if (scan.lines[s] == 0)
        throw ContainerRefused(std::string("no \"#Ende ") + kSectionNames[s] + "\" line: the PC stops at the " +
                               kStageNames[s] + " stage");
      ReadStage(reader, static_cast<Section>(s), scan.start[s], wire);
    }
  } catch (const E_DateiRead& e) {
    reader.Close();
    throw ContainerRefused("cannot read " + fileName + " (reader code " + std::to_string(e.nCode) + ")");
  } catch (const std::exception&) {
    reader.Close();
    throw;
  }
  return wire;
}
