#include "front/RunPhase.h"

#include "job/DownloadData.h"

RunProgress ProgressOf(const TDownloadData& data) {
  RunProgress p;
  p.nStatus = data.nStatus;
  p.dwVorbereiten = data.dwProzentVorbereiten;
  p.dwPreLoader = data.dwProzentPreLoader;
  p.dwFlashLoader = data.dwProzentFlashLoader;
  p.dwFirmware = data.dwProzentFirmware;
  p.dwZeilenFlashLoader = data.dwZeilenFlashLoader;
  return p;
}

RunPhase PhaseOf(const RunProgress& p) {
  if (p.nStatus != stGestartet) return RunPhase::NotRunning;
  if (p.dwVorbereiten < 100) return RunPhase::Preparing;
  if (p.dwPreLoader == 0 && p.dwFlashLoader == 0 && p.dwFirmware == 0) return RunPhase::Reset;
  // The flash loader's bar stands at its end-of-file record, the section's last line but the
  // end marker, from that record's sending until the erase has been reported (then 100).
  if (p.dwFirmware == 0 && p.dwZeilenFlashLoader > 1 && p.dwFlashLoader > 0 && p.dwFlashLoader < 100) {
    const auto atEof = static_cast<uint32_t>(static_cast<double>(p.dwZeilenFlashLoader - 1) * 100.0 /
                                             static_cast<double>(p.dwZeilenFlashLoader));
    if (p.dwFlashLoader >= atEof) return RunPhase::Erase;
  }
  return RunPhase::Transfer;
}

std::string PhaseText(RunPhase phase) {
  switch (phase) {
    case RunPhase::Reset:
      return "Zielsystem wird zurückgesetzt \u2026";
    case RunPhase::Erase:
      return "Flash wird gelöscht \u2026";
    default:
      return "";
  }
}
