// vantrel-cli info: the preparation scan of the download, without a port.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "container/ContainerScan.h"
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
    "exit codes: 0 the container can be downloaded; 1 it cannot (the reason on stderr);\n"
    "            2 usage error\n"
    "\n"
    "example:\n"
    "  vantrel-cli info firmware.fwc --json\n";

constexpr int kTextCaption = 6707;
constexpr int kTextNoReader = 6631;
constexpr int kTextNoFile = 6632;
constexpr int kTextCannotOpen = 6630;
constexpr int kTextReadError = 6633;
constexpr int kTextWrongDevice = 6624;

const char* const kSectionLabelKey[3] = {"preloader", "flashloader", "firmware"};
const int kSectionTextId[3] = {6504, 6505, 6506};

// The worker's steps 3 to 7 with its messages; 0 when the scan went through.
int ScanLikeTheWorker(const std::string& path, ContainerInfo& info) {
  std::unique_ptr<TDateiRead> reader;
  try {
    reader = std::make_unique<TDateiRead>(path);
  } catch (const std::exception&) {
    return kTextNoReader;
  }
  if (!reader->Exists()) return kTextNoFile;
  try {
    reader->Open();
  } catch (const std::exception&) {
    reader->Close();
    return kTextCannotOpen;
  }

  try {
    ScanContainer(*reader, CollectInto(info));
  } catch (const std::exception&) {
    reader->Close();
    return kTextReadError;
  }
  reader->Close();
  return 0;
}

void PrintText(const ContainerInfo& info) {
  std::printf("Device   %s\n", info.sDevice.c_str());
  std::printf("Version  %s\n", info.sVersion.c_str());
  std::printf("CPU-ID   %s\n", info.sCpuId.c_str());
  std::printf("IdentNr  %s\n", info.sIdentNr.c_str());
  for (int i = 0; i < 3; ++i) {
    const ContainerSection& s = info.sections[i];
    // The line count includes the end marker, so a section that was found has at least 1.
    if (s.dwZeilen == 0) {
      std::printf("%-13s  missing\n", Text(kSectionTextId[i]).c_str());
      continue;
    }
    std::printf("%-13s  start %-9" PRIu32 " lines %-8" PRIu32 " %s\n", Text(kSectionTextId[i]).c_str(),
                s.dwStart, s.dwZeilen, s.sInfo.c_str());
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
  if (const int textId = ScanLikeTheWorker(parsed.positionals[0], info)) {
    ShowErrorBox(Text(textId), Text(kTextCaption));
    return kExitFailed;
  }
  if (parsed.Flag("--json")) PrintJson(info);
  else PrintText(info);
  std::fflush(stdout);

  // Shown with the values, so that the user sees which type the container names.
  if (info.sDevice != "1") {
    ShowErrorBox(Text(kTextWrongDevice), Text(kTextCaption));
    return kExitFailed;
  }
  return kExitOk;
}
