// vantrel-cli info: the preparation scan of the download, without a port.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "container/ContainerPrepare.h"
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

// Header values and problems come from the file: a control character (an escape sequence
// among them) is shown as \xNN instead of reaching the terminal.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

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

void PrintJson(const ContainerInfo& info) {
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
  std::printf("  }\n}\n");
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
  reader.reset();
  const bool fWrongDevice =
      prepared.outcome == PrepareOutcome::Failed && prepared.text == TextId::UnsupportedDevice;
  if (prepared.outcome != PrepareOutcome::Ready && !fWrongDevice) {
    ShowBox(prepared.text);
    if (!prepared.sProblem.empty()) ReportProblem(prepared.sProblem);
    return kExitFailed;
  }
  if (parsed.Flag("--json")) PrintJson(info);
  else PrintText(info);
  std::fflush(stdout);

  // Shown with the values, so that the user sees which type the container names.
  if (fWrongDevice) ShowBox(TextId::UnsupportedDevice);
  const std::vector<std::string> refusals = DownloadRefusals(info);
  for (const std::string& refusal : refusals) ReportProblem(refusal);
  return fWrongDevice || !refusals.empty() ? kExitFailed : kExitOk;
}
