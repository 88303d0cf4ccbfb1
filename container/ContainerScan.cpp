#include "container/ContainerScan.h"

#include <cstdio>

#include "hex/IntelHexQuelt.h"

namespace {

const char kEndOfContainer[] = "#Ende";
const char* const kStartMarker[3] = {"#Start PreLoader", "#Start FlashLoader", "#Start Firmware"};
const char* const kEndMarker[3] = {"#Ende PreLoader", "#Ende FlashLoader", "#Ende Firmware"};
const char* const kHeaderKeys[] = {"Device", "Version", "CPU-ID", "IdentNr"};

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

}  // namespace

ScanOutcome ScanContainer(TDateiRead& reader, const ContainerScanHooks& hooks) {
  TIntelHexQuelt decoder(true);
  ContainerSection sections[3];
  std::string line;
  uint32_t dwZeilen = 0;

  // One line may take part in several of the steps below; their order matters.
  do {
    if (hooks.terminated && hooks.terminated()) return ScanOutcome::Terminated;
    // Taken before the line is read, so the value lags one line behind.
    if (hooks.percent) hooks.percent(reader.GetPercent());
    line = reader.ReadLine();
    ++dwZeilen;

    if (decoder.IsActive()) decoder.ParseLine(line);

    for (int i = 0; i < 3; ++i) {
      if (line == kStartMarker[i]) {
        sections[i].dwStart = static_cast<uint32_t>(reader.GetPosition());
        if (hooks.sectionStart)
          hooks.sectionStart(static_cast<ContainerSectionId>(i), sections[i].dwStart);
        dwZeilen = 0;
        decoder.Start();
      }
      if (line == kEndMarker[i]) {
        ContainerSection& s = sections[i];
        s.dwZeilen = dwZeilen;
        s.dwMin = decoder.GetMin();
        s.dwMax = decoder.GetMax();
        s.sInfo = RangeText(s.dwMin, s.dwMax);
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
