// The library as hosts load it: its own dialogs in German whatever language a Qt host gives
// Qt's texts; and the library and the program started where no display answers.
#include <dlfcn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <cstdlib>
#include <memory>

#include "support/library_closer.h"
#include "support/loaded_library.h"
#include "support/window_support.h"
#include "vantrel/vantrel_dl.h"

using namespace window_support;
using library_closer::Current;

namespace {

using Library = library_test_support::LoadedLibrary;

QString CancelText() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }

class LibraryTextsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_closer::Install(); }
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
    Current() = {};
    // Each window: open its file dialog, note the texts of its two buttons, cancel it.
    Current().script = [this](QWidget* window) {
      auto* dialog = window->findChild<QFileDialog*>();
      ASSERT_NE(dialog, nullptr);
      QTimer::singleShot(0, dialog, [this, dialog] {
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (buttons && buttons->button(QDialogButtonBox::Open))
          open = buttons->button(QDialogButtonBox::Open)->text().remove('&');
        if (buttons && buttons->button(QDialogButtonBox::Cancel))
          cancel = buttons->button(QDialogButtonBox::Cancel)->text().remove('&');
        dialog->reject();
      });
      window->findChild<QPushButton*>("ButtonQuellDateiAendern")->click();
    };
  }
  unsigned char Call() { return lib.start(nullptr, (dir / "host.log").c_str(), nullptr); }

  TempDir dir;
  Library lib;
  QString open, cancel;
};

TEST_F(LibraryTextsTest, AHostWithoutQtGetsGermanDialogs) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ASSERT_EQ(Call(), 1);
  EXPECT_EQ(Current().windowsClosed, 1);
  EXPECT_EQ(open, QString::fromUtf8("Öffnen"));
  EXPECT_EQ(cancel, "Abbrechen");
}

TEST_F(LibraryTextsTest, AQtHostWithoutTranslatorsGetsThemForTheCallOnly) {
  int argc = 1;
  char arg0[] = "qt-host";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(Call(), 1);
  EXPECT_EQ(cancel, "Abbrechen");
  EXPECT_EQ(CancelText(), "Cancel") << "the host's own dialogs are as they were";
}

TEST_F(LibraryTextsTest, AQtHostThatTranslatesQtItselfKeepsItsLanguageAndTheLibrarysDialogsAreGerman) {
  int argc = 1;
  char arg0[] = "qt-host";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  QTranslator french;
  ASSERT_TRUE(french.load("qtbase_fr", QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
  QCoreApplication::installTranslator(&french);
  const QString hostCancel = CancelText();
  ASSERT_NE(hostCancel, "Cancel");
  ASSERT_EQ(Call(), 1);
  EXPECT_EQ(cancel, "Abbrechen");
  EXPECT_EQ(CancelText(), hostCancel);
}

// ---------------------------------------------------------------------------------------------
// No display at all: the host and the program end normally, each with its line.

struct ProcessRun {
  int status = -1;
  std::string output;
};

ProcessRun RunWithoutDisplay(const TempDir& dir, const std::string& extraEnv, const std::string& command) {
  const std::string out = dir / "out.txt";
  const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "
                           "XDG_CONFIG_HOME=" + dir.str() +
                           " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 " + extraEnv + " " +
                           command + " > " + out + " 2>&1";
  ProcessRun run;
  run.status = std::system(line.c_str());
  run.output = ReadFile(out);
  return run;
}

TEST(NoDisplay, TheProgramAndTheHostEndWithTheirDocumentedResult) {
  struct Case {
    const char* env;
    const char* reason;
  } cases[] = {
      {"", "kein Bildschirm (no display): DISPLAY ist nicht gesetzt"},
      // No X server listens on display 4711 of this machine.
      {"DISPLAY=:4711", "kein Bildschirm (no display): X-Display \":4711\" antwortet nicht"},
      {"QT_QPA_PLATFORM=xcb", "kein Bildschirm (no display): DISPLAY ist nicht gesetzt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    TempDir dir;
    const ProcessRun program = RunWithoutDisplay(dir, c.env, VANTREL_PROGRAM_PATH);
    ASSERT_TRUE(WIFEXITED(program.status)) << "ended by a signal: " << program.output;
    EXPECT_EQ(WEXITSTATUS(program.status), 0) << program.output;
    EXPECT_EQ(program.output, std::string("Vantrel: ") + c.reason + "\n");

    // Under the sanitizers the library brings their runtimes along; the host's dlclose takes
    // them away again with their own start-up allocation, which the leak check would report.
    const ProcessRun host = RunWithoutDisplay(dir, std::string(c.env) + " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0",
                                       std::string(VANTREL_HOST_PATH) + " --lib " + VANTREL_DL_PATH + " " + dir / "host.log");
    ASSERT_TRUE(WIFEXITED(host.status)) << "ended by a signal: " << host.output;
    EXPECT_EQ(WEXITSTATUS(host.status), 1) << "the host's exit for the result 0\n" << host.output;
    EXPECT_NE(host.output.find(std::string("vantrel_dl: DownloadStart: ") + c.reason + "\n"), std::string::npos)
        << host.output;
    EXPECT_NE(host.output.find("DownloadStart: 0\n"), std::string::npos) << host.output;
  }
}

TEST(NoDisplay, AnOffscreenPlatformNeedsNoDisplay) {
  // The check lets through what Qt can start without one: the window comes up and is closed
  // by the test's closer, preloaded into the host.
  TempDir dir;
  const ProcessRun host = RunWithoutDisplay(dir, std::string("QT_QPA_PLATFORM=offscreen LD_PRELOAD=") + VANTREL_CLOSER_PRELOAD,
                                     std::string(VANTREL_HOST_PATH) + " --lib " + VANTREL_DL_PATH + " " + dir / "host.log");
  ASSERT_TRUE(WIFEXITED(host.status)) << host.output;
  EXPECT_EQ(WEXITSTATUS(host.status), 0) << host.output;
  EXPECT_NE(host.output.find("shown: Vantrel - Download"), std::string::npos) << host.output;
  EXPECT_NE(host.output.find("DownloadStart: 1"), std::string::npos) << host.output;
}

}  // namespace
