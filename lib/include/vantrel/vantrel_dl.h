/* The export of libvantrel_dl.so, for host programs in C, C++ or anything that can call C.
 *
 * DownloadStart shows the Vantrel download window modally on the calling thread and returns
 * when the user has closed it: 1 then, 0 when the window could not be created. The two
 * names are NUL-terminated UTF-8 paths, or NULL for an empty one: an empty log name selects
 * the host's executable path with ".log", an empty container name the container used last.
 * Owner is a QWidget* of a Qt host or, with vantrel_dl.dll on Windows, the host's HWND; or
 * NULL. The call may be repeated any number of times, on Windows from any thread.
 * _DownloadStart is the same function under the name of the original Windows export. */
#ifndef VANTREL_DL_H
#define VANTREL_DL_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned char DownloadStart(void* Owner, const char* LogFileName, const char* HexFileName);

/* For hosts that load the library at run time with dlopen() and dlsym(). */
typedef unsigned char (*DownloadStartFunc)(void* Owner, const char* LogFileName,
                                           const char* HexFileName);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_DL_H */
