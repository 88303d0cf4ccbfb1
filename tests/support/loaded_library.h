#pragma once
// Test helper of the library tests: the built library, loaded as a host loads it.
#include <dlfcn.h>

#include <stdexcept>

#include "vantrel/vantrel_dl.h"

namespace library_test_support {

class LoadedLibrary {
 public:
  LoadedLibrary() {
    handle_ = dlopen(VANTREL_DL_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
    start = reinterpret_cast<DownloadStartFunc>(dlsym(handle_, "DownloadStart"));
    startUnderscored = reinterpret_cast<DownloadStartFunc>(dlsym(handle_, "_DownloadStart"));
  }
  ~LoadedLibrary() { dlclose(handle_); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  DownloadStartFunc start = nullptr;
  DownloadStartFunc startUnderscored = nullptr;  // the name some hosts look up

 private:
  void* handle_ = nullptr;
};

}  // namespace library_test_support
