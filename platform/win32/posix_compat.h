#pragma once
// The POSIX calls the core makes, for the Windows build. MinGW's C library has open, read,
// write, close and lseek; with the program's code page set to UTF-8 (the manifest) they take
// UTF-8 names. What it lacks, or has in a form that would lose data (rename that cannot
// replace, stat without a file identity), is supplied here on the wide Win32 functions.
// This header is put in front of every unit of the Windows build; nothing above the platform
// layer includes it by name.
#ifdef _WIN32

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <pthread.h>

// Flags that have no meaning for a Windows file handle: inheritance is off for CRT files
// opened this way, there is no controlling terminal, and files never block.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
// A directory cannot be opened as a CRT file; such an open fails and its callers carry on
// without the descriptor (see flock below).
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x200000
#endif
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISCHR
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0xC000
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)
#endif
#ifndef S_ISFIFO
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#endif
#ifndef W_OK
#define W_OK 2
#endif
#ifndef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
#endif
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif

// File identity: MinGW's ino_t is 16 bits and always 0; the volume serial number and the
// 64-bit file index are what tell two files apart on Windows.
#define dev_t vantrel_dev_t
#define ino_t vantrel_ino_t
typedef unsigned long long vantrel_dev_t;
typedef unsigned long long vantrel_ino_t;

struct vantrel_stat {
  vantrel_dev_t st_dev;
  vantrel_ino_t st_ino;
  unsigned int st_mode;
  unsigned int st_nlink;
  unsigned int st_uid;
  unsigned int st_gid;
  long long st_size;
  struct timespec st_mtim;
  time_t st_mtime;
};
#undef stat
#undef fstat
#undef lstat
#define stat vantrel_stat
#define fstat vantrel_fstat
#define lstat vantrel_lstat
int vantrel_stat(const char* path, struct vantrel_stat* st);
int vantrel_fstat(int fd, struct vantrel_stat* st);
int vantrel_lstat(const char* path, struct vantrel_stat* st);

// Replaces an existing target as POSIX rename does (MoveFileExW, written through).
#define rename vantrel_rename
int vantrel_rename(const char* from, const char* to);
#define unlink vantrel_unlink
int vantrel_unlink(const char* path);
#define mkdir vantrel_mkdir
int vantrel_mkdir(const char* path, int mode);
#define access vantrel_access
int vantrel_access(const char* path, int mode);

char* realpath(const char* path, char* resolved);
ssize_t pread(int fd, void* buf, size_t count, long long offset);
int fsync(int fd);
inline int fchmod(int, unsigned int) { return 0; }
inline int fchown(int, unsigned int, unsigned int) { return 0; }
inline unsigned int geteuid() { return 0; }
inline unsigned int getegid() { return 0; }
inline unsigned int getuid() { return 0; }

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
// LockFileEx on the file's handle.
int flock(int fd, int operation);

// Ctrl-C, Ctrl-Break and closing the console arrive as SIGINT for whoever waits for it with
// sigtimedwait; blocking SIGINT with pthread_sigmask installs the console handler.
#ifdef pthread_sigmask
#undef pthread_sigmask
#endif
#define sigset_t vantrel_sigset_t
typedef unsigned long long vantrel_sigset_t;
int pthread_sigmask(int how, const sigset_t* set, sigset_t* old);
#ifndef SIG_BLOCK
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2
#endif
int sigemptyset(sigset_t* set);
int sigaddset(sigset_t* set, int sig);
struct vantrel_siginfo;
typedef struct vantrel_siginfo siginfo_t;
int sigtimedwait(const sigset_t* set, siginfo_t* info, const struct timespec* timeout);

#ifndef localtime_r
inline struct tm* localtime_r(const time_t* t, struct tm* out) { return localtime_s(out, t) == 0 ? out : nullptr; }
#endif
#ifndef gmtime_r
inline struct tm* gmtime_r(const time_t* t, struct tm* out) { return gmtime_s(out, t) == 0 ? out : nullptr; }
#endif

// The computer's name, without the sockets library.
#ifndef HOST_NAME_MAX
#define HOST_NAME_MAX 255
#endif
#define gethostname vantrel_gethostname
int vantrel_gethostname(char* name, size_t size);

#endif  // _WIN32
