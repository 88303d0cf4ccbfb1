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
  std::string sDefectGrund;  // the same in the system's German, without the line
  uint32_t dwDefectLine = 0;  // its line of the file, 0 when it has none
};

struct ContainerScanHooks {
  std::function<bool()> terminated;                     // asked before every line
  std::function<void(int percent)> percent;             // before every line (lags one line)
  std::function<void(ContainerSectionId, uint32_t dwStart)> sectionStart;  // at a start marker
  std::function<void(ContainerSectionId, const ContainerSection&)> sectionEnd;
  std::function<void(const std::string& key, const std::string& value)> header;  // known keys
  // When set: the number of the file's line being read or looked at (from 1; the pieces of a
  // line longer than 1023 characters share its number).
  uint32_t* pLineNo = nullptr;
};

// Markers that do not make three separate sections (E_ContainerDefect::nCode).
enum ContainerDefect : int32_t {
  kDefectEndWithoutStart = 1,    // an end marker whose section is not the open one
  kDefectSectionTwice = 2,       // a start marker of a section that was already there
  kDefectStartInsideSection = 3,  // a start marker while another section is still open
  kDefectNotARecord = 4,          // a line of a section's records that is not a record
  kDefectRecordAfterEnd = 5       // a record behind the section's end-of-file record
};

// what() is the tool's English sentence with its line ("line 23: ..."); the system's German
// reason and next step come without the line, which the reason names itself.
class E_ContainerDefect : public std::runtime_error {
 public:
  E_ContainerDefect(int32_t code, uint32_t line, const std::string& what, std::string grund, std::string weiter)
      : std::runtime_error(what), nCode(code), dwLine(line), sGrund(std::move(grund)), sWeiter(std::move(weiter)) {}
  int32_t nCode;  // a ContainerDefect
  uint32_t dwLine;
  std::string sGrund;
  std::string sWeiter;
};

enum class ScanOutcome { Complete, Terminated };

// Reads from the reader's current position (it must be open) until the line "#Ende", and
// seals every section it closes on the reader, holding the lines a transfer will send. A UTF-8
// byte-order mark in front of the first line is passed over. Reader and decoder failures leave
// it as thrown (E_DateiRead, E_IntelHexQuelt, E_IntelHexEmptyLine); misplaced markers and a
// line that is not a record among a section's records (up to its end-of-file record) throw
// E_ContainerDefect, and so does a record behind a section's end-of-file record: a section holds
// one HEX file, and a transfer stops at its first end-of-file record.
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
