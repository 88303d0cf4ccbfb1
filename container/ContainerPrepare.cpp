/*
 * Takes a container file from its path to checked sections in memory, or to a reason why not.
 * PrepareContainer leads the reader through existence, opening, scan, digest and device check and
 * returns at the first step that fails; ScanProblem words what the scan threw. The caller's hooks
 * are wrapped so that the scan also fills a ContainerInfo, which travels in the result. The
 * refusal functions judge that info afterwards: a Ready result means that the file was read and
 * its device matches, not that its sections and CPU-ID suit a download.
 */
#include "container/ContainerPrepare.h"

#include <cerrno>

#include "hex/IntelHexFormat.h"
#include "hex/IntelHexQuelt.h"
#include "platform/file.h"

const char kSupportedDevice[] = "1";

namespace {

const char kAskWhole[] = "ist die fwc-Datei vollständig?";
const char kRebuild[] = "bitte die fwc-Datei neu erzeugen.";

// The returns below fill this by position: the English problem, the German reason, the German
// advice. Reordering the fields would swap the texts without an error from the compiler.
struct Problem {
  std::string sProblem, sGrund, sWeiter;
};

// Why the text ended before "#Ende": a Ctrl-Z or line ends of CR alone say more than "ends".
Problem NoEndLine(const TDateiRead& reader, uint32_t dwLineNo) {
  const std::string at = "line " + std::to_string(dwLineNo) + ": ";
  if (reader.EndedAtCtrlZ())
    return {at + "a Ctrl-Z (0x1A) ends the text before the line \"#Ende\"; nothing behind it is read",
            "ein Strg-Z (0x1A) beendet den Text vor der Zeile \u201e#Ende\u201c; nichts dahinter wird gelesen",
            kRebuild};
  if (reader.SawLoneCr() && dwLineNo <= 1)
    return {"the lines end in CR alone (old Mac line ends), so the whole file reads as one line without "
            "\"#Ende\"; convert them to LF or CR LF, e.g. with mac2unix",
            "die Zeilen enden nur mit CR (alte Mac-Zeilenenden), so ist die ganze Datei eine Zeile ohne "
            "\u201e#Ende\u201c",
            "bitte die Zeilenenden in LF oder CR LF umwandeln (z. B. mit mac2unix)."};
  return {"the text ends without the line \"#Ende\"", "die Datei endet ohne die Zeile \u201e#Ende\u201c", kAskWhole};
}

// The reason a scan stopped, with the line where one is known: the tool's English line and
// the system's German reason.
Problem ScanProblem(const std::exception& failure, const TDateiRead& reader, uint32_t dwLineNo) {
  // Put only before texts that do not carry a line number themselves; E_ContainerDefect does, and
  // a prefix there would name the line twice.
  const std::string at = "line " + std::to_string(dwLineNo) + ": ";
  if (const auto* e = dynamic_cast<const E_DateiRead*>(&failure)) {
    if (e->nCode == kReadNoFurtherLine) return NoEndLine(reader, dwLineNo);
    if (e->nCode == kReadFileChanged)
      return {"the file changed while it was read", "die fwc-Datei wurde während der Prüfung geändert",
              "den Download mit der neuen Datei noch einmal starten"};
    if (e->nCode == kReadHeldTooLarge)
      return {at + "the sections hold more than 64 MiB, the most the download holds",
              "die Abschnitte enthalten mehr als 64 MiB, mehr hält der Download nicht",
              "passt die fwc-Datei zu diesem Gerät?"};
    return {e->what(), "die fwc-Datei lässt sich nicht lesen", "ist sie noch vorhanden und lesbar?"};
  }
  if (dynamic_cast<const E_IntelHexEmptyLine*>(&failure))
    return {at + "an empty line inside a section", "leere Zeile in einem Abschnitt", kRebuild};
  if (const auto* hex = dynamic_cast<const E_IntelHexQuelt*>(&failure))
    return {at + failure.what(), std::string("kein gültiger HEX-Satz, ") + IntelHexFailureGerman(hex->nCode),
            kRebuild};
  if (const auto* defect = dynamic_cast<const E_ContainerDefect*>(&failure))
    return {defect->what(), defect->sGrund, defect->sWeiter};  // names its line itself
  // Fallback for an exception of another type: its own text serves in both languages, and no
  // advice is given.
  return {failure.what(), std::string("Fehler beim Lesen: ") + failure.what(), ""};
}

bool IsCpuIdForm(const std::string& s) {
  // The length is tested first, so the indexing stays in range. "0x1A" passes; "0x1a", "0X1A" and
  // "1A" do not.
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
  // A reader left from an earlier call is dropped first, so the caller cannot mistake it for this
  // file's.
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
    // LastSystemError must directly follow PathStatus, whose failure it explains; `why` is fetched
    // before, so that asking for it cannot overwrite the error. Any error but ENOENT means
    // something other than a missing name and goes to the next return.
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

  ContainerInfo info;
  const ContainerScanHooks collect = CollectInto(info);
  // A copy, so that hooks not replaced below reach the scan as the caller set them. The lambdas
  // hold `collect` and `hooks` by reference, which is enough because withInfo is used only within
  // this call.
  ContainerScanHooks withInfo = hooks;
  uint32_t dwIgnored = 0;
  // The scan gets a place for its line number even when the caller wants none.
  if (!withInfo.pLineNo) withInfo.pLineNo = &dwIgnored;
  withInfo.header = [&collect, &hooks](const std::string& key, const std::string& value) {
    // Collected first, so `info` already has the value when the caller's hook runs. The caller's
    // hooks may be empty, and calling an empty std::function would throw.
    collect.header(key, value);
    if (hooks.header) hooks.header(key, value);
  };
  withInfo.sectionStart = [&collect, &hooks](ContainerSectionId id, uint32_t dwStart) {
    collect.sectionStart(id, dwStart);
    if (hooks.sectionStart) hooks.sectionStart(id, dwStart);
  };
  withInfo.sectionEnd = [&collect, &hooks](ContainerSectionId id, const ContainerSection& s) {
    collect.sectionEnd(id, s);
    if (hooks.sectionEnd) hooks.sectionEnd(id, s);
  };
  ScanOutcome outcome;
  try {
    outcome = ScanContainer(reader, withInfo);
  } catch (const std::exception& e) {
    // The reader counts the line it was reading when it failed, also for a failed read.
    const uint32_t dwLine = reader.LineOfFile();
    Problem problem = ScanProblem(e, reader, dwLine);
    // `reader` refers to the object destroyed here, so the line and the texts that depend on it
    // are taken before.
    pReader.reset();
    PrepareResult failed = fail(TextId::HexFileReadError, std::move(problem.sProblem));
    failed.sGrund = std::move(problem.sGrund);
    failed.sWeiter = std::move(problem.sWeiter);
    failed.dwLine = dwLine;
    // Valid only inside the handler; it keeps the exception alive for the caller after this block
    // ends.
    failed.error = std::current_exception();
    failed.info = std::move(info);
    return failed;
  }
  const std::string sDevice = info.sDevice;
  if (outcome == ScanOutcome::Terminated) {
    reader.Close();
    PrepareResult terminated;
    terminated.outcome = PrepareOutcome::Terminated;
    terminated.text = TextId::StatusAborted;
    terminated.info = std::move(info);
    return terminated;
  }

  std::string sSha256;
  try {
    // Done before 100 percent and `scanned` are reported, so a file that changed is not announced
    // as complete. An exception here is reported as such a change, and that result carries no
    // info.
    sSha256 = reader.ReadDigest();
  } catch (const std::exception&) {
    pReader.reset();
    PrepareResult changed = fail(TextId::HexFileChanged, "the file changed while it was read");
    changed.sGrund = "die fwc-Datei wurde während der Prüfung geändert";
    changed.sWeiter = "den Download mit der neuen Datei noch einmal starten";
    return changed;
  }

  if (hooks.percent) hooks.percent(100);
  if (scanned) scanned();
  // Checked only after the whole scan, so that the values of the container can be shown.
  if (sDevice != kSupportedDevice) {
    reader.Close();
    PrepareResult failed =
        fail(TextId::UnsupportedDevice, "\"Device\" is \"" + sDevice + "\", not \"" + kSupportedDevice + "\"");
    failed.sGrund = "Device=" + sDevice + " wird nicht unterstützt, nur Device=" + kSupportedDevice;
    failed.sWeiter = "ist es die fwc-Datei für dieses Gerät?";
    // Unlike the earlier failures this one comes after a complete scan, so it carries the digest
    // as well as the info.
    failed.sSha256 = sSha256;
    failed.info = std::move(info);
    return failed;
  }
  // The outcome is Ready by default, but `text` keeps its default too, which is a failure message;
  // callers must test the outcome, not the text.
  PrepareResult ready;
  ready.sSha256 = sSha256;
  ready.info = std::move(info);
  ready.held = reader.TakeHeld();
  return ready;
}

// Gives at most one refusal per section, the most basic one, in the order of the enum. With
// dwStart 6 and dwZeilen 0 the section was opened but never closed, so the end marker is named and
// not a missing section.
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

// Makes the same tests in the same order as DownloadRefusals but stops at the first hit, so it
// matches that list's first entry. A new rule has to go into both, or the command line and the
// download would disagree.
RefusalGrund FirstDownloadRefusal(const ContainerInfo& info) {
  for (int i = 0; i < kContainerSections; ++i) {
    const ContainerSection& s = info.sections[i];
    const ContainerSectionId id = static_cast<ContainerSectionId>(i);
    const std::string name = std::string("der Abschnitt ") + SectionName(id);
    if (s.dwZeilen == 0 && s.dwStart == 0)
      return {0, "der Abschnitt \u201e" + SectionStartMarker(id) + "\u201c fehlt", kRebuild};
    if (s.dwZeilen == 0) return {0, name + " endet nicht mit \u201e" + SectionEndMarker(id) + "\u201c", kRebuild};
    // The only refusal here with a line to point at; the others concern something absent or a
    // header value and return 0.
    if (!s.sDefect.empty()) return {s.dwDefectLine, name + ": " + s.sDefectGrund, kRebuild};
  }
  if (!IsCpuIdForm(info.sCpuId))
    return {0,
            "\u201eCPU-ID\u201c ist \u201e" + info.sCpuId +
                "\u201c, nicht \u201e0x\u201c und zwei große Hex-Ziffern: die Antwort des Geräts passt nie dazu",
            kRebuild};
  return {};
}

// The CPU-ID comes after the sections, and its refusal is added even when sections were refused,
// so the user sees the whole list at once.
std::vector<std::string> DownloadRefusals(const ContainerInfo& info) {
  std::vector<std::string> refusals = SectionRefusals(info);
  if (!IsCpuIdForm(info.sCpuId))
    refusals.push_back("\"" + std::string(kHeaderCpuId) + "\" is \"" + info.sCpuId +
                       "\", not \"0x\" and two upper-case hexadecimal digits: the target's answer can never match it");
  return refusals;
}
