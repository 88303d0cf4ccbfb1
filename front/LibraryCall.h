#pragma once
// The rules of the library's one call, DownloadStart, for each face: on which thread it may
// show its window, whether it makes the toolkit's application object itself, whose texts it
// may touch, and which owner it takes. A face gathers the facts of the call and follows the
// plan. Qt has an application object and a main thread to respect; Win32 runs a window on
// any thread, so only the owner is its question.
#include <functional>
#include <string>

struct QtLibraryCallFacts {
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

LibraryCallPlan PlanQtLibraryCall(const QtLibraryCallFacts& facts);

struct Win32LibraryCallFacts {
  bool fOwnerGiven = false;
  bool fOwnerIsHostWindow = false;  // a live window of this process, not another program's
};

// Never refuses and makes no application object: the calling thread becomes the window's
// thread for the time of the call, with its own message loop.
LibraryCallPlan PlanWin32LibraryCall(const Win32LibraryCallFacts& facts);

// A name as the host passes it: null is the empty name.
std::string LibraryName(const char* name);
