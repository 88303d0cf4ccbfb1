#pragma once
// Drives a Win32 window of this process from a second thread, as a user would through the
// message queue, and reads back what it shows.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

inline std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[1024] = {0};
  // WM_GETTEXT through SendMessageTimeout: a window whose thread is stuck never hangs a test.
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &got))
    return L"<no answer>";
  return buffer;
}

// Polls `ready` every 10 ms for up to `ms`.
inline bool WaitFor(const std::function<bool()>& ready, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

struct FoundWindow {
  const wchar_t* caption;
  DWORD thread;  // 0: any thread of this process
  HWND found;
};

// A visible top-level window of this process whose caption starts with `caption`.
inline HWND FindOwnWindow(const wchar_t* caption, DWORD thread = 0) {
  FoundWindow f{caption, thread, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM lParam) -> BOOL {
        auto* f = reinterpret_cast<FoundWindow*>(lParam);
        DWORD process = 0;
        const DWORD thread = GetWindowThreadProcessId(hwnd, &process);
        if (process != GetCurrentProcessId() || (f->thread && thread != f->thread) || !IsWindowVisible(hwnd))
          return TRUE;
        if (TextOf(hwnd).rfind(f->caption, 0) == 0) {
          f->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

inline HWND WaitForOwnWindow(const wchar_t* caption, int ms, DWORD thread = 0) {
  HWND found = nullptr;
  WaitFor([&] { return (found = FindOwnWindow(caption, thread)) != nullptr; }, ms);
  return found;
}

// A key as the keyboard gives it: down and up through the queue of the focused window's
// thread, so that the dialog manager sees it. With `alt`, as Alt+key (a system key whose
// character the dialog manager matches against the & letters).
inline void PressKey(HWND target, UINT vk, bool alt = false, wchar_t character = 0) {
  const LPARAM context = alt ? (1L << 29) : 0;
  PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1 | context);
  if (alt && character) PostMessageW(target, WM_SYSCHAR, character, 1 | context);
  PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, 1 | context | (1L << 30) | (1L << 31));
}

// The control that has the focus in `window`'s thread.
inline HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}
