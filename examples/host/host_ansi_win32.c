/* A host program for vantrel_dl.dll that calls it the way the original's hosts do, built as
 * a 32-bit program beside the 32-bit DLL (and as a 64-bit one beside the 64-bit DLL):
 *
 * - the names are the host framework's reference-counted strings in the ANSI code page: a
 *   block holding a reference count and the length, then the characters and a NUL; the
 *   call receives a pointer to the first character, or NULL for an empty string;
 * - the library is found by _DownloadStart, the name of the original export, and called
 *   with the C calling convention;
 * - the x87 exceptions are unmasked, as that framework leaves them (control word 0x1332).
 *
 *   vantrel-host-ansi.exe [--lib PATH] [--close] [LOGFILE [HEXFILE]]
 *
 * --close closes the window by its close box as soon as it shows (for unattended runs).
 * Prints "DownloadStart: <result>" and whether the control word came back unchanged. */
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "vantrel/vantrel_dl.h"

/* The framework's string: the characters follow the two counts, and a pointer to them is
 * what the program passes around. */
struct CountedString {
  int32_t refCount;
  int32_t length;
  char text[];
};

/* An argument in the ANSI code page as such a string; NULL for a missing or empty one. */
static char* HostString(int argc, wchar_t** argv, int i) {
  if (i >= argc || argv[i][0] == L'\0') return NULL;
  int n = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, NULL, 0, NULL, NULL);
  struct CountedString* s = (struct CountedString*)malloc(sizeof(struct CountedString) + (size_t)n);
  if (s == NULL) return NULL;
  s->refCount = 1;
  s->length = n - 1;
  WideCharToMultiByte(CP_ACP, 0, argv[i], -1, s->text, n, NULL, NULL);
  return s->text;
}

static void FreeHostString(char* text) {
  if (text) free(text - offsetof(struct CountedString, text));
}

static uint16_t ControlWord(void) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

static void SetControlWord(uint16_t cw) { __asm__ volatile("fnclex; fldcw %0" : : "m"(cw)); }

/* Closes the library's window by its close box once it shows, as a user would. */
static DWORD WINAPI Closer(LPVOID unused) {
  (void)unused;
  for (int i = 0; i < 12000; ++i) { /* up to 20 minutes: emulated machines are slow */
    HWND hwnd = FindWindowW(NULL, L"Vantrel - Download");
    DWORD process = 0;
    if (hwnd) GetWindowThreadProcessId(hwnd, &process);
    if (hwnd && process == GetCurrentProcessId() && IsWindowVisible(hwnd)) {
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  const wchar_t* library = L"vantrel_dl.dll";
  int close = 0, first = 1;
  while (first < argc) {
    if (wcscmp(argv[first], L"--lib") == 0 && first + 1 < argc) {
      library = argv[first + 1];
      first += 2;
    } else if (wcscmp(argv[first], L"--close") == 0) {
      close = 1;
      first += 1;
    } else if (wcscmp(argv[first], L"--help") == 0) {
      printf("usage: vantrel-host-ansi.exe [--lib PATH] [--close] [LOGFILE [HEXFILE]]\n");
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
  DownloadStartFunc start = (DownloadStartFunc)(void (*)(void))GetProcAddress(handle, "_DownloadStart");
  if (start == NULL) {
    fprintf(stderr, "no _DownloadStart in %ls\n", library);
    FreeLibrary(handle);
    return 2;
  }
  char* log = HostString(argc, argv, first);
  char* hex = HostString(argc, argv, first + 1);
  printf("code page %u\n", GetACP());
  fflush(stdout);

  HANDLE closer = close ? CreateThread(NULL, 0, Closer, NULL, 0, NULL) : NULL;
  const uint16_t before = ControlWord();
  /* Invalid operation, division by zero and overflow unmasked; read back, since the x87 unit
   * keeps a reserved bit set. */
  SetControlWord(0x1332);
  const uint16_t host = ControlWord();
  const unsigned char result = start(NULL, log, hex);
  const uint16_t after = ControlWord();
  SetControlWord(before);
  if (closer) {
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);
  }

  printf("DownloadStart: %u\n", (unsigned)result);
  printf("control word %s (0x%04x)\n", after == host ? "unchanged" : "changed", (unsigned)after);
  fflush(stdout);
  FreeHostString(log);
  FreeHostString(hex);
  FreeLibrary(handle);
  return result == 1 && after == host ? 0 : 1;
}
