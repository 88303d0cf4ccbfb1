#include "container/ContainerPrepare.h"

#include <cerrno>

#include "hex/IntelHexFormat.h"
#include "hex/IntelHexQuelt.h"
#include "platform/file.h"

const char kSupportedDevice[] = "1";

namespace {

// The reason a scan stopped, with the line where one is known.
std::string ScanProblem(const std::exception& failure, uint32_t dwLineNo) {
  const std::string at = "line " + std::to_string(dwLineNo) + ": ";
  if (const auto* e = dynamic_cast<const E_DateiRead*>(&failure)) {
    if (e->nCode == kReadNoFurtherLine) return "the text ends without the line \"#Ende\"";
    if (e->nCode == kReadFileChanged) return "the file changed while it was read";
    if (e->nCode == kReadHeldTooLarge) return at + "the sections hold more than 64 MiB";
    return e->what();
  }
  if (dynamic_cast<const E_IntelHexEmptyLine*>(&failure)) return at + "an empty line inside a section";
  if (dynamic_cast<const E_IntelHexQuelt*>(&failure)) return at + failure.what();
  return failure.what();  // E_ContainerDefect names its line itself
}

bool IsCpuIdForm(const std::string& s) {
  return s.size() == 4 && s[0] == '0' && s[1] == 'x' && UpperHexDigitValue(s[2]) >= 0 &&
         UpperHexDigitValue(s[3]) >= 0;
}

}  // namespace

PrepareResult PrepareContainer(const std::string& sPath, std::unique_ptr<TDateiRead>& pReader,
                               const ContainerScanHooks& hooks, const std::function<void()>& scanned) {
  const auto fail = [](TextId text, std::string sProblem = {}) {
    PrepareResult failed;
    failed.outcome = PrepareOutcome::Failed;
    failed.text = text;
    failed.sProblem = std::move(sProblem);
    return failed;
  };
  pReader.reset();
  try {
    pReader = std::make_unique<TDateiRead>(sPath);
  } catch (const std::exception&) {
    pReader.reset();
    return fail(TextId::NoReaderMemory);
  }
  TDateiRead& reader = *pReader;
  if (!reader.Exists()) {
    // Nothing of that name is "does not exist"; a folder, a FIFO or a file without the right
    // to read it is there, and the user must hear why it cannot be taken.
    const std::string why = reader.WhyNotReadable();
    if (!PathStatus(sPath, false) && LastSystemError().value == ENOENT) return fail(TextId::HexFileMissing, why);
    PrepareResult failed = fail(TextId::SourceCannotOpen, sPath + ": " + (why.empty() ? "cannot be opened" : why));
    return failed;
  }
  try {
    reader.Open();
  } catch (const std::exception&) {
    pReader.reset();
    return fail(TextId::SourceCannotOpen);
  }

  std::string sDevice;
  uint32_t dwLineNo = 0;
  ContainerScanHooks withDevice = hooks;
  withDevice.pLineNo = &dwLineNo;
  withDevice.header = [&sDevice, &hooks](const std::string& key, const std::string& value) {
    if (key == kHeaderDevice) sDevice = value;
    if (hooks.header) hooks.header(key, value);
  };
  ScanOutcome outcome;
  try {
    outcome = ScanContainer(reader, withDevice);
  } catch (const std::exception& e) {
    pReader.reset();
    PrepareResult failed = fail(TextId::HexFileReadError, ScanProblem(e, dwLineNo));
    // A read that fails has not counted the line it was after.
    failed.dwLine = dwLineNo + (dynamic_cast<const E_DateiRead*>(&e) ? 1 : 0);
    failed.error = std::current_exception();
    return failed;
  }
  if (outcome == ScanOutcome::Terminated) {
    reader.Close();
    PrepareResult terminated;
    terminated.outcome = PrepareOutcome::Terminated;
    terminated.text = TextId::StatusAborted;
    return terminated;
  }

  std::string sSha256;
  try {
    sSha256 = reader.ReadDigest();
  } catch (const std::exception&) {
    pReader.reset();
    return fail(TextId::HexFileChanged, "the file changed while it was read");
  }

  if (hooks.percent) hooks.percent(100);
  if (scanned) scanned();
  // Checked only after the whole scan, so that the values of the container can be shown.
  if (sDevice != kSupportedDevice) {
    reader.Close();
    PrepareResult failed =
        fail(TextId::UnsupportedDevice, "\"Device\" is \"" + sDevice + "\", not \"" + kSupportedDevice + "\"");
    failed.sSha256 = sSha256;
    return failed;
  }
  PrepareResult ready;
  ready.sSha256 = sSha256;
  return ready;
}

std::vector<std::string> SectionRefusals(const ContainerInfo& info) {
  std::vector<std::string> refusals;
  for (int i = 0; i < kContainerSections; ++i) {
    const ContainerSection& s = info.sections[i];
    const ContainerSectionId id = static_cast<ContainerSectionId>(i);
    const std::string name = std::string("the ") + SectionName(id) + " section";
    // The line count includes the end marker, so a section that was closed has at least 1.
    if (s.dwZeilen == 0 && s.dwStart == 0) refusals.push_back(name + " is missing");
    else if (s.dwZeilen == 0)
      refusals.push_back(name + " has no end marker \"" + SectionEndMarker(id) + "\"");
    else if (!s.sDefect.empty())
      refusals.push_back(name + ": " + s.sDefect);
  }
  return refusals;
}

std::vector<std::string> DownloadRefusals(const ContainerInfo& info) {
  std::vector<std::string> refusals = SectionRefusals(info);
  if (!IsCpuIdForm(info.sCpuId))
    refusals.push_back("\"" + std::string(kHeaderCpuId) + "\" is \"" + info.sCpuId +
                       "\", not \"0x\" and two upper-case hexadecimal digits: the target's answer can never match it");
  return refusals;
}
