/* A host program for libvantrel_dl.so: loads it at run time, as a host in another language
 * would, calls DownloadStart with the names from its command line and prints the result.
 *
 *   vantrel-host [--lib PATH] [LOGFILE [HEXFILE]]
 *
 * PATH defaults to $VANTREL_DL, else to libvantrel_dl.so on the loader's search path.
 * A missing or empty LOGFILE or HEXFILE is passed as NULL. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantrel/vantrel_dl.h"

static const char* NameOrNull(int argc, char** argv, int i) {
  return (i < argc && argv[i][0] != '\0') ? argv[i] : NULL;
}

int main(int argc, char** argv) {
  const char* library = getenv("VANTREL_DL");
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--lib") == 0) {
    library = argv[2];
    first = 3;
  } else if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("usage: %s [--lib PATH] [LOGFILE [HEXFILE]]\n", argv[0]);
    return 0;
  }
  if (library == NULL || library[0] == '\0') library = "libvantrel_dl.so";

  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 2;
  }
  DownloadStartFunc start = (DownloadStartFunc)dlsym(handle, "DownloadStart");
  if (start == NULL) {
    fprintf(stderr, "no DownloadStart in %s: %s\n", library, dlerror());
    dlclose(handle);
    return 2;
  }

  unsigned char result = start(NULL, NameOrNull(argc, argv, first), NameOrNull(argc, argv, first + 1));
  printf("DownloadStart: %u\n", (unsigned)result);
  dlclose(handle);
  return result == 1 ? 0 : 1;
}
