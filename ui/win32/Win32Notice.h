#pragma once
// Shows the core's error boxes and beeps with Win32. The core reports from the worker
// thread; the box is shown on the window's thread, owned by the window, and the worker waits
// until the user has confirmed it while the window's timers keep running.
#include <windows.h>

#include <string>

#include "ui/win32/HostEntry.h"

class Win32Notice {
 public:
  // Make it on the window's thread before any worker runs; it installs the hooks.
  Win32Notice();
  // Restores the previous window's notice (or the default, stderr). Destroy it only after
  // every worker of its window has ended.
  ~Win32Notice();
  Win32Notice(const Win32Notice&) = delete;
  Win32Notice& operator=(const Win32Notice&) = delete;

  void SetOwner(HWND owner) { owner_ = owner; }
  // Shows the box here, on the window's thread.
  void ShowErrorBoxHere(const std::wstring& text, const std::wstring& caption);

 private:
  VANTREL_HOST_ENTRY static LRESULT CALLBACK SinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void ShowErrorFromAnyThread(const std::string& text, const std::string& caption);
  void Install();

  HWND sink_ = nullptr;     // message-only window of the window's thread
  HWND owner_ = nullptr;    // the download window, when it exists
  DWORD thread_ = 0;
  Win32Notice* previous_ = nullptr;
};
