#pragma once
// The download window's Win32 face: a dialog from the resource script whose controls it
// places, fills and enables from the window's logic (front/DownloadWindowLogic.h), to which
// it forwards every click, key, close and timer tick. Shown modally on the calling thread.
#include <windows.h>

#include <functional>
#include <memory>

#include "front/DownloadWindowLogic.h"
#include "job/DownloadData.h"
#include "ui/win32/HostEntry.h"
#include "ui/win32/Win32Notice.h"

class Win32DownloadWindow {
 public:
  using DataMaker = std::function<std::unique_ptr<TDownloadData>()>;
  // Makes the download data at once, so that a failure throws here, before any window.
  // `resources`: the module that carries the dialogs (the program or the library).
  Win32DownloadWindow(HINSTANCE resources, const DataMaker& makeData);
  // Tears down after the window has gone: waits for a run still going (serving its error
  // boxes), stores the settings.
  ~Win32DownloadWindow();
  Win32DownloadWindow(const Win32DownloadWindow&) = delete;
  Win32DownloadWindow& operator=(const Win32DownloadWindow&) = delete;

  // Shows the window modally over `owner` (may be null) and returns when it has been closed:
  // the close's result, or -1 when the window could not be made.
  INT_PTR RunModal(HWND owner);

  // The window while it is shown, else null.
  HWND Handle() const { return hwnd_; }
  const DownloadWindowLogic* Logic() const { return logic_.get(); }

 private:
  VANTREL_HOST_ENTRY static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  VANTREL_HOST_ENTRY static LRESULT CALLBACK MessageFilter(int code, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  // Keys before the dialog manager sees them: the form's key preview (Alt+F), Enter, which
  // never presses a focused Abbruch, and Esc, which closes nothing. True: the key is used up.
  bool PreviewKey(const MSG& msg);
  void FormCreate();
  void Place();
  void Show();
  void SetText(int id, const std::string& text);
  void SetAutoSizeText(int id, const std::string& text);
  void Command(int id);
  void CloseRequested(int result);
  void ChooseFile();
  void ChoosePort();
  void AddTooltip(int id);
  void SetTooltip(int id, const std::string& text);
  void EndRunAndWait();

  HINSTANCE resources_;
  std::unique_ptr<TDownloadData> data_;  // until the window takes it over
  std::unique_ptr<DownloadWindowLogic> logic_;
  Win32Notice notice_;
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  HHOOK hook_ = nullptr;
  Win32DownloadWindow* previousOnThread_ = nullptr;
  bool fReady_ = false;
  bool fComDebugShown_ = false;
  HBRUSH reasonBrush_ = nullptr;
};
