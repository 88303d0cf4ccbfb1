#include "container/ContainerScan.h"

#include <cstdio>

#include "hex/IntelHexQuelt.h"

namespace {

const std::string kStartMarker[3] = {SectionStartMarker(kPreLoader), SectionStartMarker(kFlashLoader),
                                     SectionStartMarker(kFirmware)};
const std::string kEndMarker[3] = {SectionEndMarker(kPreLoader), SectionEndMarker(kFlashLoader),
                                   SectionEndMarker(kFirmware)};

std::string RangeText(uint32_t dwMin, uint32_t dwMax) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[0x%06X..0x%06X]", dwMin, dwMax);
  return buf;
}

std::string LineRef(uint32_t dwLineNo) { return "line " + std::to_string(dwLineNo) + ": "; }

bool IsMarker(const std::string& line) {
  for (int i = 0; i < kContainerSections; ++i)
    if (line == kStartMarker[i] || line == kEndMarker[i]) return true;
  return false;
}

// A few bytes of a line as a reader can see them: printable ones as they are, others in hex.
std::string Shown(const std::string& bytes, size_t most) {
  std::string out;
  char hex[8];
  for (size_t i = 0; i < bytes.size() && i < most; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > most) out += "...";
  return out;
}

const char kRebuild[] = "bitte die fwc-Datei neu erzeugen.";

std::string German(const std::string& marker) { return "\u201e" + marker + "\u201c"; }

[[noreturn]] void Refuse(int32_t code, uint32_t dwLineNo, const std::string& what, const std::string& grund,
                         const std::string& weiter = kRebuild) {
  throw E_ContainerDefect(code, dwLineNo, LineRef(dwLineNo) + what, grund, weiter);
}

// Among a section's records every line must be one: a line the decoder passes over would drop
// its data or, worse, its address record, and the rest of the section would land elsewhere.
[[noreturn]] void RefuseNotARecord(const std::string& line, uint32_t dwLineNo) {
  const std::string::size_type colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string shown = Shown(line.substr(0, colon), 16);
    Refuse(kDefectNotARecord, dwLineNo, "\"" + shown + "\" in front of the record's ':'; a section holds records only",
           German(shown) + " vor dem \u201e:\u201c des HEX-Satzes; ein Abschnitt enthält nur HEX-Sätze");
  }
  const std::string shown = Shown(line, 40);
  Refuse(kDefectNotARecord, dwLineNo, "\"" + shown + "\" is not an Intel HEX record; a section holds records only",
         German(shown) + " ist kein HEX-Satz; ein Abschnitt enthält nur HEX-Sätze");
}

// Two HEX files one after the other in a section: the transfer would stop at the first one's
// end-of-file record and the second one would never reach the device.
[[noreturn]] void RefuseRecordAfterEnd(uint8_t type, uint32_t dwLineNo, uint32_t dwEndLine, int nSection) {
  const std::string section = SectionName(static_cast<ContainerSectionId>(nSection));
  const bool second = type == kRecordEndOfFile;
  Refuse(kDefectRecordAfterEnd, dwLineNo,
         std::string(second ? "a second end-of-file record" : "a record") + " behind the end-of-file record of line " +
             std::to_string(dwEndLine) + " in the " + section +
             " section, which holds one HEX file; two HEX files one after the other? merge them into one "
             "and build the container again with `vantrel-cli pack`",
         std::string(second ? "ein zweiter End-of-File-Satz" : "ein HEX-Satz") + " hinter dem End-of-File-Satz aus Zeile " +
             std::to_string(dwEndLine) + " im Abschnitt " + section + ", der nur eine HEX-Datei enthält",
         "zwei HEX-Dateien hintereinander? bitte zu einer zusammenfügen und die fwc-Datei mit "
         "\u201evantrel-cli pack\u201c neu erzeugen.");
}

// The part of the open section that a transfer reads: its checksum, and what in it the
// download could not send as it stands.
struct Sealing {
  bool fActive = false;  // until the first end-of-file record
  bool fEndOfFile = false;
  bool fLinesSent = false;  // the flash loader and the firmware go as lines; the pre-loader as bytes
  SectionSeal seal;
  std::string sDefect;
  std::string sDefectGrund;
  uint32_t dwDefectLine = 0;
  uint32_t dwEndLine = 0;  // the line of the end-of-file record

  void Begin(int nSection, TDateiRead& reader) {
    *this = Sealing{true, false, nSection != kPreLoader, SectionSeal{0, kLineChecksumStart}, {}, {}, 0, 0};
    reader.BeginHolding();
  }

  void Defect(uint32_t dwLineNo, const std::string& what, const std::string& grund) {
    if (!sDefect.empty()) return;
    sDefect = LineRef(dwLineNo) + what;
    sDefectGrund = grund;
    dwDefectLine = dwLineNo;
  }

  void Take(const std::string& line, uint8_t type, const TIntelHexQuelt& decoder, uint32_t dwLineNo,
            TDateiRead& reader) {
    if (!fActive) return;
    ++seal.dwLines;
    seal.qwChecksum = LineChecksum(seal.qwChecksum, line);
    if (type == kRecordEndOfFile) {
      fEndOfFile = true;
      fActive = false;
      dwEndLine = dwLineNo;
      reader.StopHolding();
    }
    if (type == TIntelHexQuelt::kNoRecord || !fLinesSent) return;
    // The flash-loader and firmware lines go to the target whole, so nothing may follow the
    // checksum; an address record means its base only with exactly two bytes.
    if (line.size() != kRecordFrameChars + 2u * decoder.bSize)
      Defect(dwLineNo, "characters behind the checksum", "Zeichen hinter der Prüfsumme");
    if ((type == kRecordSegmentBase || type == kRecordLinearBase) && decoder.bSize != kAddressRecordBytes)
      Defect(dwLineNo,
             "an address record (type 0" + std::to_string(type) + ") with " + std::to_string(decoder.bSize) +
                 " data bytes instead of 2",
             "ein Adresssatz (Typ 0" + std::to_string(type) + ") mit " + std::to_string(decoder.bSize) +
                 " statt 2 Datenbytes");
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
  uint32_t dwLineNo = 0;  // the file's line, as the reader counts it
  uint32_t dwPieces = 0;  // pieces read, as the section's line counts go

  // One line may take part in several of the steps below; their order matters.
  do {
    if (hooks.terminated && hooks.terminated()) return ScanOutcome::Terminated;
    // Taken before the line is read, so the value lags one line behind.
    if (hooks.percent) hooks.percent(reader.GetPercent());
    line = reader.ReadLine();
    ++dwZeilen;
    ++dwPieces;
    dwLineNo = reader.LineOfFile();
    if (hooks.pLineNo) *hooks.pLineNo = dwLineNo;
    if (dwPieces == 1 && line.compare(0, kUtf8ByteOrderMarkBytes, kUtf8ByteOrderMark) == 0)
      line.erase(0, kUtf8ByteOrderMarkBytes);

    uint8_t type = TIntelHexQuelt::kNoRecord;
    if (decoder.IsActive()) type = decoder.ParseLine(line);
    // The section's end marker ends its records too, when no end-of-file record came.
    if (nOpen >= 0 && sealing.fActive && (line.empty() || line[0] != ':') && !IsMarker(line))
      RefuseNotARecord(line, dwLineNo);
    if (nOpen >= 0 && sealing.fEndOfFile && type != TIntelHexQuelt::kNoRecord)
      RefuseRecordAfterEnd(type, dwLineNo, sealing.dwEndLine, nOpen);
    if (nOpen >= 0) sealing.Take(line, type, decoder, dwLineNo, reader);

    for (int i = 0; i < 3; ++i) {
      if (line == kStartMarker[i]) {
        if (fSeen[i])
          Refuse(kDefectSectionTwice, dwLineNo, "a second \"" + line + "\"", "ein zweites " + German(line));
        if (nOpen >= 0)
          Refuse(kDefectStartInsideSection, dwLineNo, "\"" + line + "\" before \"" + kEndMarker[nOpen] + "\"",
                 German(line) + " vor " + German(kEndMarker[nOpen]));
        fSeen[i] = true;
        nOpen = i;
        sections[i].dwStart = static_cast<uint32_t>(reader.GetPosition());
        if (hooks.sectionStart)
          hooks.sectionStart(static_cast<ContainerSectionId>(i), sections[i].dwStart);
        dwZeilen = 0;
        decoder.Start();
        sealing.Begin(i, reader);
      }
      if (line == kEndMarker[i]) {
        // Without its own start the section's values would be those of other lines, and a
        // transfer would start from the top of the file.
        if (nOpen != i)
          Refuse(kDefectEndWithoutStart, dwLineNo, "\"" + line + "\" without \"" + kStartMarker[i] + "\" before it",
                 German(line) + " ohne " + German(kStartMarker[i]) + " davor");
        nOpen = -1;
        ContainerSection& s = sections[i];
        s.dwZeilen = dwZeilen;
        s.dwMin = decoder.GetMin();
        s.dwMax = decoder.GetMax();
        s.sInfo = RangeText(s.dwMin, s.dwMax);
        s.seal = sealing.seal;
        s.sDefect = sealing.sDefect;
        s.sDefectGrund = sealing.sDefectGrund;
        s.dwDefectLine = sealing.dwDefectLine;
        if (s.sDefect.empty() && !sealing.fEndOfFile) {
          s.sDefect = "no end-of-file record";
          s.sDefectGrund = "kein End-of-File-Satz";
        }
        reader.SealSection(static_cast<int32_t>(s.dwStart), s.seal);
        if (hooks.sectionEnd) hooks.sectionEnd(static_cast<ContainerSectionId>(i), s);
        decoder.Reset();
      }
    }

    if (!line.empty() && line[0] == kHeaderMark) {
      const std::string::size_type eq = line.find(kHeaderSeparator);
      if (eq != std::string::npos) {
        const std::string key = line.substr(1, eq - 1);
        if (IsHeaderKey(key) && hooks.header) hooks.header(key, line.substr(eq + 1));
      }
    }
  } while (line != kContainerEnd);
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
    if (key == kHeaderDevice) info.sDevice = value;
    else if (key == kHeaderVersion) info.sVersion = value;
    else if (key == kHeaderCpuId) info.sCpuId = value;
    else if (key == kHeaderIdentNr) info.sIdentNr = value;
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
