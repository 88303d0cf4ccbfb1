#pragma once
// The window tests' fixture: the application object, a scratch folder that is also the
// settings' home, and a program-build window over a settings file of its own.
#include <stdlib.h>

#include <memory>
#include <string>

#include "container/DateiName.h"
#include "platform/process.h"
#include "support/window_support.h"
#include "ui/DlgDownload.h"

namespace window_support {

// The settings section of the test program's window: named after the executable.
inline std::string Section() { return TDateiName(ExecutablePath()).GetName(); }

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
  }
  // A program-build window whose settings file holds `keys`; no trace log.
  std::unique_ptr<TFormDownload> ProgramWindow(const std::string& keys) {
    WriteFile(dir / "window.ini", "[" + Section() + "]\r\n" + keys);
    return std::make_unique<TFormDownload>(nullptr, ProgramSetup{dir / "window.ini", ""});
  }

  TempDir dir;
};

}  // namespace window_support
