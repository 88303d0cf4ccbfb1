#include "front/LibraryCall.h"

namespace {

const char kPrefix[] = "vantrel_dl: DownloadStart: ";

LibraryCallPlan Refused(const std::string& why) {
  LibraryCallPlan plan;
  plan.fRefuse = true;
  plan.sRefusal = kPrefix + why;
  return plan;
}

}  // namespace

LibraryCallPlan PlanQtLibraryCall(const QtLibraryCallFacts& f) {
  LibraryCallPlan plan;
  if (f.fApplicationExists) {
    if (!f.fApplicationShowsWindows)
      return Refused("die Qt-Anwendung des Programms kann keine Fenster zeigen (QApplication nötig)");
    if (!f.fCallerOnApplicationThread)
      return Refused("Aufruf aus einem anderen Thread als dem der Qt-Anwendung (wrong thread)");
    // An owner that is not one of the host's windows is never touched.
    plan.fUseOwner = f.fOwnerGiven && f.fOwnerIsHostWindow;
    return plan;
  }
  if (f.fLibraryMadeOneBefore && !f.fCallerOnThatThread)
    return Refused("Aufruf aus einem anderen Thread als dem ersten Aufruf (wrong thread); "
                   "Fenster nur auf dem Thread, auf dem die Bibliothek Qt gestartet hat");
  const std::string noDisplay = f.noDisplayReason ? f.noDisplayReason() : std::string();
  if (!noDisplay.empty()) return Refused(noDisplay);
  plan.fMakeApplication = true;
  plan.fInstallToolkitTexts = true;
  // No window of the host can exist in an application the library makes: the owner is no
  // window, whatever it points to.
  plan.fUseOwner = false;
  return plan;
}

LibraryCallPlan PlanWin32LibraryCall(const Win32LibraryCallFacts& f) {
  LibraryCallPlan plan;
  // A stale handle or another program's window is never made the owner.
  plan.fUseOwner = f.fOwnerGiven && f.fOwnerIsHostWindow;
  return plan;
}

std::string LibraryName(const char* name) { return name ? std::string(name) : std::string(); }
