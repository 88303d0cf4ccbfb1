// Preloaded into the example host by the library tests (LD_PRELOAD): closes each download
// window the library shows, after saying on stderr that it was shown.
#include <cstdio>

#include "support/library_closer.h"

namespace {

struct ArmCloser {
  ArmCloser() {
    library_closer::Current().script = [](QWidget* window) {
      std::fprintf(stderr, "shown: %s\n", window->windowTitle().toUtf8().constData());
    };
    library_closer::Install();
  }
} armCloser;

}  // namespace
