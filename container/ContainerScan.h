#pragma once
// The preparation scan of a firmware container: classifies every line, checks the records of
// every section and notes where each section starts, its line count and address range.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "container/ContainerFormat.h"
#include "container/DateiRead.h"

struct ContainerSection {
  uint32_t dwStart = 0;   // byte position just behind the start marker
  uint32_t dwZeilen = 0;  // lines behind the start marker up to and including the end marker
  uint32_t dwMin = 0;
  uint32_t dwMax = 0;
  std::string sInfo;      // "[0x%06X..0x%06X]"
  // What a transfer reads of the section: from its start up to the first end-of-file record
  // (up to the end marker when there is none), sealed on the reader.
  SectionSeal seal;
  // The first thing in those lines that the download cannot send as it stands ("line 12:
  // characters behind the checksum", "no end-of-file record"); empty when there is none.
  std::string sDefect;
};

struct ContainerScanHooks {
  std::function<bool()> terminated;                     // asked before every line
  std::function<void(int percent)> percent;             // before every line (lags one line)
  std::function<void(ContainerSectionId, uint32_t dwStart)> sectionStart;  // at a start marker
  std::function<void(ContainerSectionId, const ContainerSection&)> sectionEnd;
  std::function<void(const std::string& key, const std::string& value)> header;  // known keys
  uint32_t* pLineNo = nullptr;  // when set: the number of the line being looked at (from 1)
};

// Markers that do not make three separate sections (E_ContainerDefect::nCode).
enum ContainerDefect : int32_t {
  kDefectEndWithoutStart = 1,    // an end marker whose section is not the open one
  kDefectSectionTwice = 2,       // a start marker of a section that was already there
  kDefectStartInsideSection = 3,  // a start marker while another section is still open
  kDefectNotARecord = 4           // a line of a section's records that is not a record
};

class E_ContainerDefect : public std::runtime_error {
 public:
  E_ContainerDefect(int32_t code, const std::string& what) : std::runtime_error(what), nCode(code) {}
  int32_t nCode;  // a ContainerDefect
};

enum class ScanOutcome { Complete, Terminated };

// Reads from the reader's current position (it must be open) until the line "#Ende", and
// seals every section it closes on the reader, holding the lines a transfer will send. A UTF-8
// byte-order mark in front of the first line is passed over. Reader and decoder failures leave
// it as thrown (E_DateiRead, E_IntelHexQuelt, E_IntelHexEmptyLine); misplaced markers and a
// line that is not a record among a section's records (up to its end-of-file record) throw
// E_ContainerDefect.
// Empty hooks are not called.
ScanOutcome ScanContainer(TDateiRead& reader, const ContainerScanHooks& hooks);

// The whole scan of a file for callers without a download run.
struct ContainerInfo {
  ContainerSection sections[3];
  std::string sDevice, sVersion, sCpuId, sIdentNr;
};
ContainerInfo ScanContainerFile(const std::string& sPath);  // throws as ScanContainer
// Hooks that gather the section values and header values of a scan into `info`; a section
// whose end marker never comes keeps its start.
ContainerScanHooks CollectInto(ContainerInfo& info);
