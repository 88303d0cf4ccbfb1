// Vantrel2.exe: the download window as the program's main window, shown with the dialog
// manager's loop until it is closed.
#include <windows.h>

#include <clocale>
#include <exception>
#include <memory>

#include "ui/win32/DownloadWindow.h"
#include "ui/win32/Wide.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The log writes dates and times the way the user's locale does.
  std::setlocale(LC_TIME, "");
  try {
    // Settings: an INI beside the program (a portable copy), else %APPDATA%\Vantrel.
    Win32DownloadWindow window(instance, [] { return std::make_unique<TDownloadData>(); });
    window.RunModal(nullptr);
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, Wide(e.what()).c_str(), L"Vantrel", MB_OK | MB_ICONERROR);
  } catch (...) {
    // The program's entry: the user sees a box rather than a crash, and it ends with 0.
    MessageBoxW(nullptr, L"", L"Vantrel", MB_OK | MB_ICONERROR);
  }
  return 0;  // the program reports its outcome in the window, never in the exit code
}
