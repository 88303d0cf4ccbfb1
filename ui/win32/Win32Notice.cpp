#include "ui/win32/Win32Notice.h"

#include <mutex>

#include "platform/notice.h"
#include "ui/win32/Wide.h"

namespace {

constexpr UINT kShowBox = WM_APP + 1;
const wchar_t kSinkClass[] = L"VantrelNoticeSink";

struct BoxRequest {
  std::wstring text, caption;
};

// Windows of several threads (a host calling the library from two threads) each have a
// notice; the newest one gets the boxes, and the one before it takes over when it goes.
std::mutex g_mutex;
Win32Notice* g_current = nullptr;

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

Win32Notice::Win32Notice() : thread_(GetCurrentThreadId()) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = SinkProc;
  wc.hInstance = ThisModule();
  wc.lpszClassName = kSinkClass;
  RegisterClassW(&wc);  // fails harmlessly when a window before registered it
  sink_ = CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetWindowLongPtrW(sink_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  std::lock_guard<std::mutex> lock(g_mutex);
  previous_ = g_current;
  g_current = this;
  Install();
}

Win32Notice::~Win32Notice() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_current == this) {
      g_current = previous_;
      if (g_current) {
        g_current->Install();
      } else {
        SetErrorBoxHook(nullptr);
        SetBeepHook(nullptr);
      }
    }
  }
  if (sink_) DestroyWindow(sink_);
  // The class names this module's window procedure: once the library is unloaded, a class
  // left behind would call into nothing. Fails harmlessly while another sink still exists.
  UnregisterClassW(kSinkClass, ThisModule());
}

void Win32Notice::Install() {
  Win32Notice* self = this;
  SetErrorBoxHook([self](const std::string& text, const std::string& caption) {
    self->ShowErrorFromAnyThread(text, caption);
  });
  // MessageBeep plays asynchronously and may be called from any thread.
  SetBeepHook([] { MessageBeep(MB_OK); });
}

void Win32Notice::ShowErrorBoxHere(const std::wstring& text, const std::wstring& caption) {
  HWND owner = owner_ && IsWindow(owner_) ? owner_ : nullptr;
  // Error icon, one OK button, system-modal: the flags the original gave its boxes.
  MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}

void Win32Notice::ShowErrorFromAnyThread(const std::string& text, const std::string& caption) {
  BoxRequest request{Wide(text), Wide(caption)};
  if (GetCurrentThreadId() == thread_) {
    ShowErrorBoxHere(request.text, request.caption);
    return;
  }
  // SendMessage returns when the window's thread has shown the box and the user confirmed
  // it; that thread serves sent messages in every loop it runs, the box's own included.
  SendMessageW(sink_, kShowBox, 0, reinterpret_cast<LPARAM>(&request));
}

LRESULT CALLBACK Win32Notice::SinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kShowBox) {
    auto* self = reinterpret_cast<Win32Notice*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    auto* request = reinterpret_cast<BoxRequest*>(lParam);
    if (self && request) self->ShowErrorBoxHere(request->text, request->caption);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
