// libvantrel_dl.so in the hands of hosts that do what the call's rules must survive: a call
// from a second thread, an owner that is no widget, a Qt host whose widgets must not be told
// that their language changed, and a Qt platform that cannot start.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "support/library_closer.h"
#include "support/loaded_library.h"
#include "support/window_support.h"
#include "vantrel/vantrel_dl.h"

using namespace window_support;
using library_closer::Current;

namespace {

using Library = library_test_support::LoadedLibrary;

// What this process writes on stderr while it lives.
class StderrCapture {
 public:
  // The flush sends text still buffered to the old target. The duplicate in saved_ then keeps that
  // target open, so Restore() can bring it back.
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    // Closing the stream does not end the redirection: after dup2 the stderr descriptor refers to
    // the open file by itself.
    std::fclose(file);
  }
  ~StderrCapture() { Restore(); }
  // Ends the capture before reading, so the file is complete and later output goes to the real
  // stderr again.
  std::string Text() {
    Restore();
    return ReadFile(path_);
  }

 private:
  // Runs from both Text() and the destructor. The -1 in saved_ makes every run after the first do
  // nothing, so a closed descriptor is not used again.
  void Restore() {
    if (saved_ < 0) return;
    // Must come before the switch back, or buffered text would miss the file.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

class LibraryFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_closer::Install(); }
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
    // Clears what the previous test left in the shared state, so windowsClosed counts this test's
    // windows only.
    Current() = {};
    parents.clear();
    // Adds one entry per window shown, in call order; a null entry is a window without a parent.
    Current().script = [this](QWidget* w) { parents.push_back(w->parentWidget()); };
  }
  unsigned char Call(void* owner) { return lib.start(owner, (dir / "host.log").c_str(), nullptr); }

  TempDir dir;
  Library lib;
  std::vector<QWidget*> parents;
};

// First in this program: the library must be the first to start Qt in the process.
TEST_F(LibraryFaultsTest, ACallFromASecondThreadOfAHostWithoutQtReturnsZeroAtOnce) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ASSERT_EQ(Call(nullptr), 1) << "the first call makes Qt's application on this thread";
  std::string said;
  {
    StderrCapture capture(dir / "stderr.txt");
    // Runs on a thread of its own so that this one can give up after 60 seconds instead of hanging
    // with it.
    auto second = std::async(std::launch::async, [&] { return Call(nullptr); });
    if (second.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      said = capture.Text();
      ADD_FAILURE() << "the call from a second thread hangs\n" << said;
      // _Exit flushes no stdio buffers, so the failure message has to be written out here. A
      // normal return would block in the destructor of the future, which waits for the thread.
      std::fflush(nullptr);
      std::_Exit(1);  // the thread cannot be joined
    }
    EXPECT_EQ(second.get(), 0);
    said = capture.Text();
  }
  EXPECT_NE(said.find("vantrel_dl: DownloadStart: "), std::string::npos) << said;
  EXPECT_NE(said.find("wrong thread"), std::string::npos) << said;
  // The one window is from the first call; a second would mean that the other thread's call had
  // shown one too.
  EXPECT_EQ(Current().windowsClosed, 1) << "no window on the second thread";
  EXPECT_EQ(Call(nullptr), 1) << "the first thread still may call";
}

TEST_F(LibraryFaultsTest, AnOwnerThatIsNoWidgetIsIgnoredByAHostWithoutQt) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  // Plain memory with no object in it: using it as a QWidget would take these numbers for
  // pointers.
  long notAWidget[4] = {1, 2, 3, 4};
  EXPECT_EQ(Call(notAWidget), 1);
  ASSERT_EQ(parents.size(), 1u);
  EXPECT_EQ(parents[0], nullptr);
}

TEST_F(LibraryFaultsTest, AQtHostsOwnerCountsOnlyWhenItIsOneOfItsWidgets) {
  int argc = 1;
  char arg0[] = "qt-host";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  // A real QObject that is no widget, next to memory that is no object at all: two different ways
  // for an owner to be wrong.
  QObject notAWidget;
  long notAnObject[4] = {1, 2, 3, 4};
  QWidget hostWindow;
  EXPECT_EQ(Call(&notAWidget), 1);
  EXPECT_EQ(Call(notAnObject), 1);
  EXPECT_EQ(Call(&hostWindow), 1);
  ASSERT_EQ(parents.size(), 3u);
  EXPECT_EQ(parents[0], nullptr);
  EXPECT_EQ(parents[1], nullptr);
  EXPECT_EQ(parents[2], &hostWindow);
}

TEST_F(LibraryFaultsTest, AQtHostsWidgetsAreNotToldThatTheirLanguageChanged) {
  int argc = 1;
  char arg0[] = "qt-host";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  struct LanguageChanges : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::LanguageChange) ++count;
      // False lets the event go on to the widget, so the filter only counts.
      return false;
    }
  } changes;
  QWidget hostWindow;
  hostWindow.installEventFilter(&changes);
  hostWindow.show();
  EXPECT_EQ(Call(&hostWindow), 1);
  EXPECT_EQ(Call(nullptr), 1);
  // Delivers events that are still queued; a posted LanguageChange would otherwise be missing from
  // the count.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(changes.count, 0) << "the host's retranslateUi() would run for nothing";
}

// ---------------------------------------------------------------------------------------------
// A platform that cannot start: the host and the program end normally, each with its line.

struct ProcessRun {
  int status = -1;
  std::string output;
};

// Runs the command through the shell with the display variables removed, so only env picks the
// platform. The status is the raw value of std::system, to be read with WIFEXITED and WEXITSTATUS;
// output holds stdout and stderr together.
ProcessRun RunHost(const TempDir& dir, const std::string& env, const std::string& command) {
  const std::string out = dir / "out.txt";
  const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_SESSION_TYPE XDG_CONFIG_HOME=" +
                           dir.str() + " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0 " +
                           env + " " + command + " > " + out + " 2>&1";
  ProcessRun run;
  run.status = std::system(line.c_str());
  run.output = ReadFile(out);
  return run;
}

bool ScreenDeviceThere() {
  if (std::filesystem::exists("/dev/fb0")) return true;
  // With an error code a missing /dev/dri gives an empty loop instead of an exception, and the
  // answer is false.
  std::error_code ignored;
  // Only names that begin with "card" count: card0 does, renderD128 does not.
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ignored))
    if (e.path().filename().string().rfind("card", 0) == 0) return true;
  return false;
}

TEST(PlatformThatCannotStart, TheHostAndTheProgramEndWithTheirLine) {
  struct Case {
    const char* platform;
    const char* reason;
  } cases[] = {
      {"bogus", "kein Bildschirm (no display): Qt-Plattform \"bogus\" ist nicht installiert"},
      {"eglfs", "kein Bildschirm (no display): Qt-Plattform \"eglfs\" findet keinen Bildschirm (/dev/fb*, /dev/dri/card*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    if (std::string(c.platform) == "eglfs" && ScreenDeviceThere()) continue;  // this machine has a screen
    TempDir dir;
    const std::string env = std::string("QT_QPA_PLATFORM=") + c.platform;
    // The / binds tighter than the +, so the log's path is built first and then appended to the
    // command.
    const ProcessRun host = RunHost(dir, env, std::string(VANTREL_HOST_PATH) + " --lib " + VANTREL_DL_PATH + " " + dir / "host.log");
    ASSERT_TRUE(WIFEXITED(host.status)) << "ended by a signal: " << host.output;
    EXPECT_EQ(WEXITSTATUS(host.status), 1) << host.output;
    // Searched for within the output, while the program's output below must be exactly its one
    // line.
    EXPECT_NE(host.output.find(std::string("vantrel_dl: DownloadStart: ") + c.reason + "\n"), std::string::npos)
        << host.output;
    const ProcessRun program = RunHost(dir, env, VANTREL_PROGRAM_PATH);
    ASSERT_TRUE(WIFEXITED(program.status)) << "ended by a signal: " << program.output;
    EXPECT_EQ(WEXITSTATUS(program.status), 0) << program.output;
    EXPECT_EQ(program.output, std::string("Vantrel: ") + c.reason + "\n");
  }
}

}  // namespace
