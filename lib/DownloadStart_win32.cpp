// vantrel_dl.dll's call: shows the download window modally on the calling thread, with the
// dialog manager's own loop, and returns when it has been closed. The rules of the call are
// the window logic's (front/LibraryCall.h); this file gathers the Win32 facts and keeps the
// host's thread as the host left it (floating-point control words, stack alignment).
#include <windows.h>

#include <memory>
#include <string>

#include "front/LibraryCall.h"
#include "vantrel/vantrel_dl.h"
#include "HostFpu.h"
#include "ui/win32/DownloadWindow.h"
#include "ui/win32/HostEntry.h"
#include "ui/win32/Wide.h"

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

// An owner is used only when it is a window of this process and of the calling thread: a
// stale handle or another program's window is never made the owner, and neither is a window
// of another of the host's threads, since disabling it for the modal time and tying the two
// threads' input together waits on that thread, which may be waiting for this very call.
bool IsOwnerOnThisThread(HWND owner) {
  if (!owner || !IsWindow(owner)) return false;
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(owner, &process);
  return process == GetCurrentProcessId() && thread == GetCurrentThreadId();
}

unsigned char ShowDownloadWindow(void* owner, const std::string& sLogFileName, const std::string& sHexFileName) {
  Win32LibraryCallFacts facts;
  facts.fOwnerGiven = owner != nullptr;
  facts.fOwnerIsHostWindow = IsOwnerOnThisThread(static_cast<HWND>(owner));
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

// A name in the host's ANSI code page, as the original's hosts pass their strings; null is
// the empty name.
std::string NameFromAnsi(const char* name) {
  if (!name || !*name) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return Utf8(wide);
}

std::string NameFromWide(const wchar_t* name) { return name ? Utf8(name) : std::string(); }

template <typename Char>
unsigned char CallForHost(void* owner, const Char* logFileName, const Char* hexFileName,
                          std::string (*name)(const Char*)) {
  HostFpuState fpu;
  try {
    return ShowDownloadWindow(owner, name(logFileName), name(hexFileName));
  } catch (...) {
    return 0;  // nothing may unwind into a host that may not even be C++
  }
}

}  // namespace

// Exported as DownloadStart and _DownloadStart (vantrel_dl.def), C calling convention.
extern "C" VANTREL_HOST_ENTRY unsigned char __cdecl DownloadStart(void* Owner, const char* LogFileName,
                                                                  const char* HexFileName) {
  return CallForHost(Owner, LogFileName, HexFileName, NameFromAnsi);
}

extern "C" VANTREL_HOST_ENTRY unsigned char __cdecl DownloadStartW(void* Owner, const wchar_t* LogFileName,
                                                                   const wchar_t* HexFileName) {
  return CallForHost(Owner, LogFileName, HexFileName, NameFromWide);
}
