/*
 * Rebuilds the arguments from the wide command line and switches the console to UTF-8 until exit.
 */
#include "platform/program_start.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "platform/utf8_text.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // Falls back to argv when the command line cannot be split.
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

namespace {

UINT g_consoleOutputCp = 0;

void RestoreConsole() { SetConsoleOutputCP(g_consoleOutputCp); }

}  // namespace

void ShowUtf8OnConsole() {
  // A second call must not save UTF-8 as the code page to restore.
  if (g_consoleOutputCp != 0) return;
  const UINT cp = GetConsoleOutputCP();
  if (cp != 0 && cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_consoleOutputCp = cp;
    std::atexit(RestoreConsole);
  }
}
