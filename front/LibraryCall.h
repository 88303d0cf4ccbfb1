#pragma once
// The rules of the library's one call, DownloadStart: on which thread it may show its
// window, whether it makes the toolkit's application object itself, whose texts it may touch,
// and which owner it takes. A face gathers the facts of the call and follows the plan.
#include <functional>
#include <string>

struct LibraryCallFacts {
  bool fApplicationExists = false;     // the host (or an earlier call) has one now
  bool fApplicationShowsWindows = false;  // it can carry windows (not a console-only one)
  bool fCallerOnApplicationThread = false;
  // The thread on which the library once made its own application object: the toolkit keeps
  // that thread as its main thread after the object is gone, and runs no window elsewhere.
  bool fLibraryMadeOneBefore = false;
  bool fCallerOnThatThread = false;
  bool fOwnerGiven = false;
  bool fOwnerIsHostWindow = false;     // the owner is one of the host's live windows
  // Asked only when the library has to make the application object: "" when a display can
  // be reached, else why not.
  std::function<std::string()> noDisplayReason;
};

struct LibraryCallPlan {
  bool fRefuse = false;
  std::string sRefusal;  // the line for stderr when refused
  bool fMakeApplication = false;
  // The toolkit's own German texts application-wide: only in an application the library
  // made, never in a host's, whose windows would all be told that their language changed.
  bool fInstallToolkitTexts = false;
  bool fUseOwner = false;
};

LibraryCallPlan PlanLibraryCall(const LibraryCallFacts& facts);

// A name as the host passes it: null is the empty name.
std::string LibraryName(const char* name);
