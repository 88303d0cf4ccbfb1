/* A Windows host program for vantrel_dl.dll: loads it at run time with LoadLibraryW, as a
 * host in another language would, calls DownloadStartW with the names from its command line
 * (UTF-16, any character) and prints the result. host_ansi_win32.c passes names as the
 * original's 32-bit hosts do.
 *
 *   vantrel-host.exe [--lib PATH] [--thread] [LOGFILE [HEXFILE]]
 *
 * PATH defaults to vantrel_dl.dll beside the program or on the DLL search path. --thread makes
 * the call from a second thread of the host. A missing or empty LOGFILE or HEXFILE is passed
 * as NULL. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "vantrel/vantrel_dl.h"

struct Call {
  DownloadStartWFunc start;
  const wchar_t* log;
  const wchar_t* hex;
  unsigned char result;
};

static DWORD WINAPI CallOnThread(LPVOID p) {
  struct Call* call = (struct Call*)p;
  call->result = call->start(NULL, call->log, call->hex);
  return 0;
}

/* An argument, or NULL when it is missing or empty. */
static const wchar_t* ArgOrNull(int argc, wchar_t** argv, int i) {
  return i >= argc || argv[i][0] == L'\0' ? NULL : argv[i];
}

int wmain(int argc, wchar_t** argv) {
  const wchar_t* library = L"vantrel_dl.dll";
  int onThread = 0, first = 1;
  while (first < argc) {
    if (wcscmp(argv[first], L"--lib") == 0 && first + 1 < argc) {
      library = argv[first + 1];
      first += 2;
    } else if (wcscmp(argv[first], L"--thread") == 0) {
      onThread = 1;
      first += 1;
    } else if (wcscmp(argv[first], L"--help") == 0) {
      printf("usage: vantrel-host.exe [--lib PATH] [--thread] [LOGFILE [HEXFILE]]\n");
      return 0;
    } else {
      break;
    }
  }

  HMODULE handle = LoadLibraryW(library);
  if (handle == NULL) {
    fprintf(stderr, "cannot load %ls: error %lu\n", library, GetLastError());
    return 2;
  }
  struct Call call = {0};
  call.start = (DownloadStartWFunc)(void (*)(void))GetProcAddress(handle, "DownloadStartW");
  if (call.start == NULL) {
    fprintf(stderr, "no DownloadStartW in %ls\n", library);
    FreeLibrary(handle);
    return 2;
  }
  call.log = ArgOrNull(argc, argv, first);
  call.hex = ArgOrNull(argc, argv, first + 1);

  if (onThread) {
    HANDLE thread = CreateThread(NULL, 0, CallOnThread, &call, 0, NULL);
    if (thread == NULL) return 2;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else {
    CallOnThread(&call);
  }
  printf("DownloadStart: %u\n", (unsigned)call.result);
  fflush(stdout);
  FreeLibrary(handle);
  return call.result == 1 ? 0 : 1;
}
