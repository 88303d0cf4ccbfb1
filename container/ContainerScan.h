#pragma once
// The preparation scan of a firmware container: classifies every line, checks the records of
// every section and notes where each section starts, its line count and address range.
#include <cstdint>
#include <functional>
#include <string>

#include "container/DateiRead.h"

enum ContainerSectionId { kPreLoader = 0, kFlashLoader = 1, kFirmware = 2 };

struct ContainerSection {
  uint32_t dwStart = 0;   // byte position just behind the start marker
  uint32_t dwZeilen = 0;  // lines behind the start marker up to and including the end marker
  uint32_t dwMin = 0;
  uint32_t dwMax = 0;
  std::string sInfo;      // "[0x%06X..0x%06X]"
};

struct ContainerScanHooks {
  std::function<bool()> terminated;                     // asked before every line
  std::function<void(int percent)> percent;             // before every line (lags one line)
  std::function<void(ContainerSectionId, uint32_t dwStart)> sectionStart;  // at a start marker
  std::function<void(ContainerSectionId, const ContainerSection&)> sectionEnd;
  std::function<void(const std::string& key, const std::string& value)> header;  // known keys
};

enum class ScanOutcome { Complete, Terminated };

// Reads from the reader's current position (it must be open) until the line "#Ende".
// Reader and decoder failures leave it as thrown (E_DateiRead, E_IntelHexQuelt,
// E_IntelHexEmptyLine). Empty hooks are not called.
ScanOutcome ScanContainer(TDateiRead& reader, const ContainerScanHooks& hooks);

// The whole scan of a file for callers without a download run (the command-line "info").
struct ContainerInfo {
  ContainerSection sections[3];
  std::string sDevice, sVersion, sCpuId, sIdentNr;
};
ContainerInfo ScanContainerFile(const std::string& sPath);  // throws as ScanContainer
// Hooks that gather the section values and header values of a scan into `info`.
ContainerScanHooks CollectInto(ContainerInfo& info);
