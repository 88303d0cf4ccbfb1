// vantrel-cli info: the preparation scan of the download, without a port.
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/Printable.h"
#include "container/ContainerPrepare.h"
#include "container/DateiRead.h"
#include "hex/IntelHexFormat.h"
#include "hex/IntelHexQuelt.h"
#include "job/DownloadData.h"
#include "platform/notice.h"
#include "texts/Texts.h"

namespace {

const char kHelp[] =
    "usage: vantrel-cli info FILE.fwc [--json]\n"
    "\n"
    "Checks a firmware container as the download does before it talks to the device, and\n"
    "shows its header values and, for each section, where it starts (byte position behind\n"
    "its start line), its line count and its address range. No port is used.\n"
    "\n"
    "  --json   print the values as one JSON object: device, version, cpu_id, ident_nr,\n"
    "           sections.preloader/flashloader/firmware with start, lines, min, max, range\n"
    "\n"
    "Besides what the download checks before it starts, it names everything the download\n"
    "would refuse later: a missing section, a section without its end-of-file record,\n"
    "characters behind a checksum, an address record that is not 2 bytes long, a CPU-ID\n"
    "that is not \"0x\" and two upper-case hexadecimal digits.\n"
    "\n"
    "exit codes: 0 the container can be downloaded; 1 it cannot (the reason on stderr);\n"
    "            2 usage error\n"
    "\n"
    "example:\n"
    "  vantrel-cli info firmware.fwc --json\n";

const char* const kSectionLabelKey[3] = {"preloader", "flashloader", "firmware"};

void ShowBox(TextId text) { ShowErrorBox(Text(text), Text(TextId::ErrorCaption)); }

void ReportProblem(const std::string& problem) {
  std::fprintf(stderr, "vantrel-cli info: %s\n", Printable(problem).c_str());
}

void PrintText(const ContainerInfo& info) {
  std::printf("Device   %s\n", Printable(info.sDevice).c_str());
  std::printf("Version  %s\n", Printable(info.sVersion).c_str());
  std::printf("CPU-ID   %s\n", Printable(info.sCpuId).c_str());
  std::printf("IdentNr  %s\n", Printable(info.sIdentNr).c_str());
  for (int i = 0; i < 3; ++i) {
    const ContainerSection& s = info.sections[i];
    const char* label = Text(StageTextId(kDownloadStages[i + 1])).c_str();
    // The line count includes the end marker, so a section that was found has at least 1.
    if (s.dwZeilen == 0 && s.dwStart == 0) {
      std::printf("%-13s  missing\n", label);
      continue;
    }
    if (s.dwZeilen == 0) {
      std::printf("%-13s  start %-9" PRIu32 " no end marker\n", label, s.dwStart);
      continue;
    }
    std::printf("%-13s  start %-9" PRIu32 " lines %-8" PRIu32 " %s\n", label, s.dwStart, s.dwZeilen,
                s.sInfo.c_str());
  }
}

// `error` is "" when the container can be downloaded; else the reasons, one a line.
void PrintJson(const ContainerInfo& info, const std::string& error) {
  std::printf("{\n");
  std::printf("  \"device\": %s,\n", JsonString(info.sDevice).c_str());
  std::printf("  \"version\": %s,\n", JsonString(info.sVersion).c_str());
  std::printf("  \"cpu_id\": %s,\n", JsonString(info.sCpuId).c_str());
  std::printf("  \"ident_nr\": %s,\n", JsonString(info.sIdentNr).c_str());
  std::printf("  \"sections\": {\n");
  for (int i = 0; i < 3; ++i) {
    const ContainerSection& s = info.sections[i];
    std::printf("    \"%s\": {\"start\": %" PRIu32 ", \"lines\": %" PRIu32 ", \"min\": %" PRIu32
                ", \"max\": %" PRIu32 ", \"range\": %s}%s\n",
                kSectionLabelKey[i], s.dwStart, s.dwZeilen, s.dwMin, s.dwMax,
                JsonString(s.sInfo).c_str(), i < 2 ? "," : "");
  }
  std::printf("  }%s\n", error.empty() ? "" : ",");
  if (!error.empty()) std::printf("  \"error\": %s\n", JsonString(error).c_str());
  std::printf("}\n");
}

// A listing that did not reach its reader is a failure, not a success with nothing shown.
int StdoutChecked(int exitCode) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vantrel-cli info: cannot write the output: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  return exitCode;
}

// Records the download never sends: start addresses (types 03 and 05), which the boot loader
// does not answer, and types Intel HEX does not know. It passes over them; a user who
// expects them on the target must hear of it. One note per section and type.
std::vector<std::string> SkippedRecords(const std::shared_ptr<const HeldContainer>& held, const ContainerInfo& info) {
  std::vector<std::string> notes;
  for (int i = 0; i < 3; ++i) {
    const ContainerSection& s = info.sections[i];
    if (s.dwZeilen == 0) continue;
    std::map<unsigned, std::pair<uint32_t, uint32_t>> skipped;  // type: first line, count
    try {
      HeldLines lines(held, static_cast<int32_t>(s.dwStart));
      TIntelHexQuelt decoder(true);
      decoder.Start();
      for (uint32_t line = 1; line <= s.dwZeilen; ++line) {
        const std::string text = lines.ReadLine();
        if (text.empty() || text[0] != ':') continue;
        uint8_t type;
        try {
          type = decoder.ParseLine(text);
        } catch (const std::exception&) {
          continue;  // the scan has said what is wrong with it
        }
        if (type == kRecordEndOfFile) break;
        if (type == kRecordData || type == kRecordSegmentBase || type == kRecordLinearBase) continue;
        auto& entry = skipped[type];
        if (entry.second++ == 0) entry.first = line;
      }
    } catch (const E_DateiRead&) {
      continue;  // changed under us: the download would refuse it anyway
    }
    for (const auto& [type, where] : skipped) {
      char code[8];
      std::snprintf(code, sizeof code, "%02X", type);
      const bool start = type == kRecordSegmentStart || type == kRecordLinearStart;
      const std::string kind = std::string(start ? "start address record" : "record of a type Intel HEX does not know") +
                               " (type " + code + ")";
      const std::string line = std::to_string(where.first);
      notes.push_back(Text(StageTextId(kDownloadStages[i + 1])) + ": " +
                      (where.second == 1 ? "a " + kind + " in line " + line + " of the section is"
                                         : std::to_string(where.second) + " of the kind " + kind +
                                               ", the first in line " + line + " of the section, are") +
                      " not sent to the device");
    }
  }
  return notes;
}

}  // namespace

int RunInfo(const Arguments& args) {
  ParsedArgs parsed;
  try {
    parsed = ParseArgs(args, ArgRules{{}, {"--json"}, 1, 1});
  } catch (const UsageError& e) {
    return ReportUsageError("info", e.what());
  }
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }

  ContainerInfo info;
  std::unique_ptr<TDateiRead> reader;
  const PrepareResult prepared = PrepareContainer(parsed.positionals[0], reader, CollectInto(info));
  std::vector<std::string> skipped;
  if (prepared.outcome == PrepareOutcome::Ready && prepared.held) skipped = SkippedRecords(prepared.held, info);
  reader.reset();
  const bool fWrongDevice =
      prepared.outcome == PrepareOutcome::Failed && prepared.text == TextId::UnsupportedDevice;
  const bool json = parsed.Flag("--json");
  if (prepared.outcome != PrepareOutcome::Ready && !fWrongDevice) {
    ShowBox(prepared.text);
    if (!prepared.sProblem.empty()) ReportProblem(prepared.sProblem);
    // A script reading the JSON learns why there are no values.
    if (json) {
      std::string error = Text(prepared.text);
      if (!prepared.sProblem.empty()) error += "\n" + prepared.sProblem;
      PrintJson(info, error);
    }
    return StdoutChecked(kExitFailed);
  }
  const std::vector<std::string> refusals = DownloadRefusals(info);
  std::string error = fWrongDevice ? Text(TextId::UnsupportedDevice) : "";
  for (const std::string& refusal : refusals) error += (error.empty() ? "" : "\n") + refusal;
  if (json) PrintJson(info, error);
  else PrintText(info);
  const int exitCode = StdoutChecked(error.empty() ? kExitOk : kExitFailed);

  // Shown with the values, so that the user sees which type the container names.
  if (fWrongDevice) ShowBox(TextId::UnsupportedDevice);
  for (const std::string& refusal : refusals) ReportProblem(refusal);
  for (const std::string& note : skipped) ReportProblem("note: " + note);
  return exitCode;
}
