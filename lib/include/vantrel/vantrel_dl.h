/* The export of vantrel_dl (libvantrel_dl.so, vantrel_dl.dll), for host programs in C, C++ or
 * anything that can call C.
 *
 * DownloadStart shows the Vantrel download window modally on the calling thread and returns
 * when the user has closed it: 1 then, 0 when the window could not be created. An empty log
 * name selects the host's executable path with ".log", an empty container name the container
 * used last; NULL is an empty name.
 *
 * The names:
 *   Linux    DownloadStart takes NUL-terminated UTF-8.
 *   Windows  DownloadStart (and _DownloadStart, the same function under the name of the
 *            original export) takes NUL-terminated text in the host's ANSI code page
 *            (CP_ACP, mostly 1252), as the original's hosts pass their strings: a pointer to
 *            the first character. DownloadStartW takes NUL-terminated UTF-16, for any name.
 *
 * Owner is a QWidget* of a Qt host or, with vantrel_dl.dll, an HWND of the calling thread; or
 * NULL. A window of another thread is not made the owner. The call may be repeated any number
 * of times, on Windows from any thread; it keeps the caller's floating-point control words.
 * On Windows the calling convention is cdecl (the caller removes the arguments), in both the
 * 32-bit and the 64-bit DLL. */
#ifndef VANTREL_DL_H
#define VANTREL_DL_H

#ifdef _WIN32
#include <wchar.h>
#define VANTREL_DL_CALL __cdecl
#else
#define VANTREL_DL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

unsigned char VANTREL_DL_CALL DownloadStart(void* Owner, const char* LogFileName, const char* HexFileName);

/* For hosts that load the library at run time (dlopen/dlsym, LoadLibrary/GetProcAddress). */
typedef unsigned char(VANTREL_DL_CALL* DownloadStartFunc)(void* Owner, const char* LogFileName,
                                                           const char* HexFileName);

#ifdef _WIN32
unsigned char VANTREL_DL_CALL DownloadStartW(void* Owner, const wchar_t* LogFileName, const wchar_t* HexFileName);
typedef unsigned char(VANTREL_DL_CALL* DownloadStartWFunc)(void* Owner, const wchar_t* LogFileName,
                                                            const wchar_t* HexFileName);
#endif

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_DL_H */
