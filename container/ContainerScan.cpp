#include "container/ContainerScan.h"

#include <cstdio>

#include "hex/IntelHexQuelt.h"

namespace {

const char kEndOfContainer[] = "#Ende";
const char* const kStartMarker[3] = {"#Start PreLoader", "#Start FlashLoader", "#Start Firmware"};
const char* const kEndMarker[3] = {"#Ende PreLoader", "#Ende FlashLoader", "#Ende Firmware"};
const char* const kHeaderKeys[] = {"Device", "Version", "CPU-ID", "IdentNr"};
// Editors on other systems put it in front of the text; it is no part of the first line.
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// ":" and the pairs of length, address (two), type and checksum.
constexpr size_t kRecordFrameChars = 11;
constexpr uint8_t kAddressRecordBytes = 2;

std::string RangeText(uint32_t dwMin, uint32_t dwMax) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[0x%06X..0x%06X]", dwMin, dwMax);
  return buf;
}

bool IsKnownKey(const std::string& key) {
  for (const char* known : kHeaderKeys)
    if (key == known) return true;
  return false;
}

std::string LineRef(uint32_t dwLineNo) { return "line " + std::to_string(dwLineNo) + ": "; }

// The part of the open section that a transfer reads: its checksum, and what in it the
// download could not send as it stands.
struct Sealing {
  bool fActive = false;  // until the first end-of-file record
  bool fEndOfFile = false;
  bool fLinesSent = false;  // the flash loader and the firmware go as lines; the pre-loader as bytes
  SectionSeal seal;
  std::string sDefect;

  void Begin(int nSection) {
    *this = Sealing{true, false, nSection != kPreLoader, SectionSeal{0, kLineChecksumStart}, {}};
  }

  void Take(const std::string& line, uint8_t type, const TIntelHexQuelt& decoder, uint32_t dwLineNo) {
    if (!fActive) return;
    ++seal.dwLines;
    seal.qwChecksum = LineChecksum(seal.qwChecksum, line);
    if (type == kRecordEndOfFile) {
      fEndOfFile = true;
      fActive = false;
    }
    if (type == TIntelHexQuelt::kNoRecord || !fLinesSent) return;
    // The flash-loader and firmware lines go to the target whole, so nothing may follow the
    // checksum; an address record means its base only with exactly two bytes.
    if (sDefect.empty() && line.size() != kRecordFrameChars + 2u * decoder.bSize)
      sDefect = LineRef(dwLineNo) + "characters behind the checksum";
    if (sDefect.empty() && (type == kRecordSegmentBase || type == kRecordLinearBase) &&
        decoder.bSize != kAddressRecordBytes)
      sDefect = LineRef(dwLineNo) + "an address record (type 0" + std::to_string(type) + ") with " +
                std::to_string(decoder.bSize) + " data bytes instead of 2";
  }
};

}  // namespace

ScanOutcome ScanContainer(TDateiRead& reader, const ContainerScanHooks& hooks) {
  TIntelHexQuelt decoder(true);
  ContainerSection sections[3];
  bool fSeen[3] = {false, false, false};
  int nOpen = -1;  // the section between its markers, if any
  Sealing sealing;
  std::string line;
  uint32_t dwZeilen = 0;
  uint32_t dwLineNo = 0;

  // One line may take part in several of the steps below; their order matters.
  do {
    if (hooks.terminated && hooks.terminated()) return ScanOutcome::Terminated;
    // Taken before the line is read, so the value lags one line behind.
    if (hooks.percent) hooks.percent(reader.GetPercent());
    line = reader.ReadLine();
    ++dwZeilen;
    ++dwLineNo;
    if (hooks.pLineNo) *hooks.pLineNo = dwLineNo;
    if (dwLineNo == 1 && line.compare(0, 3, kUtf8ByteOrderMark) == 0) line.erase(0, 3);

    uint8_t type = TIntelHexQuelt::kNoRecord;
    if (decoder.IsActive()) type = decoder.ParseLine(line);
    if (nOpen >= 0) sealing.Take(line, type, decoder, dwLineNo);

    for (int i = 0; i < 3; ++i) {
      if (line == kStartMarker[i]) {
        if (fSeen[i])
          throw E_ContainerDefect(kDefectSectionTwice, LineRef(dwLineNo) + "a second \"" + line + "\"");
        if (nOpen >= 0)
          throw E_ContainerDefect(kDefectStartInsideSection, LineRef(dwLineNo) + "\"" + line +
                                                                 "\" before \"" + kEndMarker[nOpen] + "\"");
        fSeen[i] = true;
        nOpen = i;
        sections[i].dwStart = static_cast<uint32_t>(reader.GetPosition());
        if (hooks.sectionStart)
          hooks.sectionStart(static_cast<ContainerSectionId>(i), sections[i].dwStart);
        dwZeilen = 0;
        decoder.Start();
        sealing.Begin(i);
      }
      if (line == kEndMarker[i]) {
        // Without its own start the section's values would be those of other lines, and a
        // transfer would start from the top of the file.
        if (nOpen != i)
          throw E_ContainerDefect(kDefectEndWithoutStart, LineRef(dwLineNo) + "\"" + line + "\" without \"" +
                                                              kStartMarker[i] + "\" before it");
        nOpen = -1;
        ContainerSection& s = sections[i];
        s.dwZeilen = dwZeilen;
        s.dwMin = decoder.GetMin();
        s.dwMax = decoder.GetMax();
        s.sInfo = RangeText(s.dwMin, s.dwMax);
        s.seal = sealing.seal;
        s.sDefect = sealing.sDefect;
        if (s.sDefect.empty() && !sealing.fEndOfFile) s.sDefect = "no end-of-file record";
        reader.SealSection(static_cast<int32_t>(s.dwStart), s.seal);
        if (hooks.sectionEnd) hooks.sectionEnd(static_cast<ContainerSectionId>(i), s);
        decoder.Reset();
      }
    }

    if (!line.empty() && line[0] == '#') {
      const std::string::size_type eq = line.find('=');
      if (eq != std::string::npos) {
        const std::string key = line.substr(1, eq - 1);
        if (IsKnownKey(key) && hooks.header) hooks.header(key, line.substr(eq + 1));
      }
    }
  } while (line != kEndOfContainer);
  return ScanOutcome::Complete;
}

ContainerScanHooks CollectInto(ContainerInfo& info) {
  ContainerScanHooks hooks;
  hooks.sectionStart = [&info](ContainerSectionId id, uint32_t dwStart) {
    info.sections[id].dwStart = dwStart;
  };
  hooks.sectionEnd = [&info](ContainerSectionId id, const ContainerSection& s) {
    info.sections[id] = s;
  };
  hooks.header = [&info](const std::string& key, const std::string& value) {
    if (key == "Device") info.sDevice = value;
    else if (key == "Version") info.sVersion = value;
    else if (key == "CPU-ID") info.sCpuId = value;
    else if (key == "IdentNr") info.sIdentNr = value;
  };
  return hooks;
}

ContainerInfo ScanContainerFile(const std::string& sPath) {
  ContainerInfo info;
  const ContainerScanHooks hooks = CollectInto(info);

  TDateiRead reader(sPath);
  try {
    reader.Open();
    ScanContainer(reader, hooks);
  } catch (const std::exception&) {
    reader.Close();
    throw;
  }
  reader.Close();
  return info;
}
