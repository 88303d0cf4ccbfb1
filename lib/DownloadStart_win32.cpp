// vantrel_dl.dll's one export: shows the download window modally on the calling thread, with
// the dialog manager's own loop, and returns when it has been closed. The rules of the call
// are the window logic's (front/LibraryCall.h); this file gathers the Win32 facts.
#include <windows.h>

#include <memory>
#include <string>

#include "front/LibraryCall.h"
#include "ui/win32/DownloadWindow.h"

namespace {

HMODULE ThisLibrary() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisLibrary), &module);
  return module;
}

// The library's manifest (resource 2) asks for common controls 6; a library gets them only
// inside an activation context of its own, whatever the host's manifest says.
class OwnControls {
 public:
  OwnControls() {
    ACTCTXW ctx{};
    ctx.cbSize = sizeof(ctx);
    ctx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.hModule = ThisLibrary();
    ctx.lpResourceName = MAKEINTRESOURCEW(2);
    context_ = CreateActCtxW(&ctx);
    if (context_ != INVALID_HANDLE_VALUE && !ActivateActCtx(context_, &cookie_)) cookie_ = 0;
  }
  ~OwnControls() {
    if (cookie_) DeactivateActCtx(0, cookie_);
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }
  OwnControls(const OwnControls&) = delete;
  OwnControls& operator=(const OwnControls&) = delete;

 private:
  HANDLE context_ = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie_ = 0;
};

// An owner is used only when it is a window of this process: a stale handle or one of
// another program's windows is never made the owner.
bool IsHostWindow(HWND owner) {
  if (!owner || !IsWindow(owner)) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(owner, &process);
  return process == GetCurrentProcessId();
}

unsigned char ShowDownloadWindow(void* owner, const std::string& sLogFileName, const std::string& sHexFileName) {
  Win32LibraryCallFacts facts;
  facts.fOwnerGiven = owner != nullptr;
  facts.fOwnerIsHostWindow = IsHostWindow(static_cast<HWND>(owner));
  const LibraryCallPlan plan = PlanWin32LibraryCall(facts);
  if (plan.fRefuse) return 0;

  OwnControls controls;
  std::unique_ptr<Win32DownloadWindow> window;
  try {
    window = std::make_unique<Win32DownloadWindow>(ThisLibrary(), [&] {
      return std::make_unique<TDownloadData>(sLogFileName, sHexFileName);
    });
  } catch (...) {
    return 0;  // the window could not be made
  }
  const INT_PTR result = window->RunModal(plan.fUseOwner ? static_cast<HWND>(owner) : nullptr);
  window.reset();  // stores the settings
  return result == -1 ? 0 : 1;
}

}  // namespace

extern "C" unsigned char DownloadStart(void* Owner, const char* LogFileName, const char* HexFileName) {
  try {
    return ShowDownloadWindow(Owner, LibraryName(LogFileName), LibraryName(HexFileName));
  } catch (...) {
    return 0;  // nothing may unwind into a host that may not even be C++
  }
}
