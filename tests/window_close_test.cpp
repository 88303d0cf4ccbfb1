// The download window's end of a run and its close, the port dialog's keyboard order, Qt's
// German dialog texts and the display check made before Qt starts (Qt offscreen).
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>

#include "container/DateiName.h"
#include "download/ThrdDownload.h"
#include "platform/process.h"
#include "settings/Profile.h"
#include "support/answer_windows.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"
#include "support/window_fixture.h"
#include "support/window_support.h"
#include "ui/DlgComX.h"
#include "ui/DlgDownload.h"
#include "ui/GuiEnvironment.h"

using namespace window_support;

namespace {

// Tests compare this with the whole status text, so it must match the window's line character for
// character, ellipsis included.
const QString kClosingLine = QString::fromUtf8("Download wird abgebrochen \u2026");

class WindowCloseTest : public WindowFixture {
 protected:
  // The buttons a pending close has to switch off. The checks after the close and in the sampler
  // both go through this list, so a button left out of it is not covered. The pointers belong to
  // the window and are valid only as long as it lives.
  static std::vector<QPushButton*> Buttons(const TFormDownload& w) {
    return {w.ButtonStart, w.ButtonStop, w.ButtonEnde, w.ButtonQuellDateiAendern, w.ButtonEditComX};
  }

  // These runs test the close, not the answer windows: a busy moment must not cost an answer.
  test_support::ScaledAnswerWindows windows;
};

// ---------------------------------------------------------------------------------------------
// A close right after Start: the stopped run can end before the next status tick, with the
// status it had before Start.

struct QuickStopCase {
  // Becomes the last part of the test's name, so gtest allows only letters, digits and
  // underscores, and no duplicates.
  const char* name;
  // Planted before Start. Where it equals finalStatus, comparing the status before and after the
  // run shows no change.
  int32_t previousStatus;
  bool portThere;       // else the run fails at the port, with an error box
  int32_t finalStatus;  // what the stopped run ends with
};

// WindowCloseTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CloseRightAfterStartTest : public WindowCloseTest,
                                 public ::testing::WithParamInterface<QuickStopCase> {};

TEST_P(CloseRightAfterStartTest, TheWorkerGoesThePortClosesAndTheWindowCloses) {
  const QuickStopCase& c = GetParam();
  // Declared before the window so that it outlives it and still records whatever the window
  // reports while being destroyed.
  NoticeRecorder notices;
  const std::string container = Container().Write(dir / "c.fwc");
  // The settings name the same port path in both variants. Without the emplace nothing is created
  // there, and the run fails when it opens the port.
  std::optional<SilentPort> port;
  if (c.portThere) port.emplace(dir / "port");
  auto w = ProgramWindow("LastHexFile=" + container + "\r\n" + FastPortSettings(dir / "port"));
  w->show();
  w->pDownloadData->nStatus = c.previousStatus;
  // The window must have taken over the planted status before the timer stops. Otherwise the first
  // tick after the run could see a change that stems from the planting, and the case would prove
  // nothing.
  ASSERT_TRUE(WaitFor([&] { return w->nLastStatus == c.previousStatus; }));

  // The whole run, from Start to its end, falls between two status ticks.
  w->Timer->stop();
  w->ButtonStart->click();
  ASSERT_NE(w->ThrdDownload, nullptr);
  // A close during a run is refused, but it is remembered and stops the run: with the port there,
  // the final status is stAbgebrochen.
  EXPECT_FALSE(w->close());
  // The thread object can still be asked after its end because the window has not released it yet;
  // with the timer stopped, no tick has dealt with the finished run.
  ASSERT_TRUE(WaitFor([&] { return w->ThrdDownload->Finished(); }));
  ASSERT_EQ(w->pDownloadData->nStatus, c.finalStatus);
  w->Timer->start();

  // The test does not call close() a second time: the window has to carry out the refused close
  // itself once a tick finds the run finished.
  ASSERT_TRUE(WaitFor([&] { return !w->isVisible(); })) << "the window never noticed the end of the run";
  EXPECT_EQ(w->ThrdDownload, nullptr);
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
  EXPECT_EQ(w->StatusBarText->text().toStdString(), c.finalStatus == stAbgebrochen ? "Download abgebrochen"
                                                                                    : "Download mit Fehler abgebrochen");
  // Only the missing port brings up an error box; a run stopped by the close ends without one.
  EXPECT_EQ(notices.Boxes().size(), c.portThere ? 0u : 1u);
}

// In the first and last rows the status before Start equals the final one, so only the finished
// thread can tell the window that the run is over. In the two middle rows the status changes as
// well.
INSTANTIATE_TEST_SUITE_P(
    PreviousStatus, CloseRightAfterStartTest,
    ::testing::Values(QuickStopCase{"Abgebrochen", stAbgebrochen, true, stAbgebrochen},
                      QuickStopCase{"Bereit", stBereit, true, stAbgebrochen},
                      QuickStopCase{"Fehler", stFehler, true, stAbgebrochen},
                      QuickStopCase{"FehlerAgainAtThePort", stFehler, false, stFehler}),
    [](const ::testing::TestParamInfo<QuickStopCase>& info) { return std::string(info.param.name); });

TEST_F(WindowCloseTest, ARunThatEndsWithThePreviousStatusFreesTheWindowForTheNextStart) {
  // The same quick end without a close: Start works again afterwards instead of beeping.
  NoticeRecorder notices;
  // The / binds tighter than the +, so the path is put together first and then set between the key
  // and the line end.
  auto w = ProgramWindow("ComDevice1=" + dir / "no-such-port" + "\r\n");
  w->pDownloadData->nStatus = stFehler;
  ASSERT_TRUE(WaitFor([&] { return w->nLastStatus == stFehler; }));
  w->Timer->stop();
  // Calls the handler directly, which works without showing the window and does not depend on the
  // button being enabled; that is checked separately below.
  w->ButtonStartClick();
  ASSERT_TRUE(WaitFor([&] { return w->ThrdDownload->Finished(); }));
  w->Timer->start();
  ASSERT_TRUE(WaitFor([&] { return w->ThrdDownload == nullptr; }));
  EXPECT_TRUE(w->ButtonStart->isEnabled());
  w->ButtonStartClick();
  EXPECT_EQ(notices.Beeps(), 0u);
  // One box per run makes two. Waiting for the thread to be released as well keeps the window from
  // being destroyed in the middle of the second run.
  ASSERT_TRUE(WaitFor([&] { return notices.Boxes().size() == 2 && !w->ThrdDownload; }));
}

// ---------------------------------------------------------------------------------------------
// A close during a run that cannot stop at once (the target is erasing its flash).

TEST_F(WindowCloseTest, ACloseDuringTheEraseShowsAtOnceThatItWasTaken) {
  NoticeRecorder notices;
  const std::string link = dir / "port";
  const std::string container = Container().Write(dir / "c.fwc");
  // The erase of 2500 ms is the time span in which the close has to arrive; the checks below rely
  // on the run still waiting in it.
  engine_test::SimProcess sim(VANTREL_SIM_PATH, link,
                              {"--once", "--container", container, "--erase-ms", "2500"},
                              dir / "sim.out", dir / "sim.err");
  auto w = ProgramWindow("LastHexFile=" + container + "\r\n" + FastPortSettings(link));
  w->show();
  w->ButtonStart->click();
  // The flash loader is through: the target erases now and the engine waits for its report.
  ASSERT_TRUE(WaitFor([&] { return w->pDownloadData->dwProzentFlashLoader == 100; })) << ReadFile(dir / "sim.err");
  // Makes sure the close meets a run in progress; on an idle window it would succeed at once.
  ASSERT_NE(w->ThrdDownload, nullptr);

  EXPECT_FALSE(w->close());
  // No events are processed between close() and this check, so the line and the disabled buttons
  // must come from the close itself and not from a later tick.
  EXPECT_EQ(w->StatusBarText->text(), kClosingLine);
  for (QPushButton* b : Buttons(*w)) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_TRUE(w->isVisible());

  // So it stays, through the ticks, until the run has ended and the window goes.
  bool otherLineWhileRunning = false;
  // Sticky flags: one wrong sample is enough to set them, and they are reported once after the
  // wait instead of at every sample.
  bool buttonOnWhileRunning = false;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    // Once the thread is released the line rightly changes to the final status, so later samples
    // do not count.
    if (!w->ThrdDownload) return;
    otherLineWhileRunning |= w->StatusBarText->text() != kClosingLine;
    for (QPushButton* b : Buttons(*w)) buttonOnWhileRunning |= b->isEnabled();
  });
  // Every 5 ms gives at most about 500 samples over an erase of 2500 ms, enough to catch a tick
  // that briefly overwrites the line.
  sampler.start(5);
  ASSERT_TRUE(WaitFor([&] { return !w->isVisible(); }));
  sampler.stop();
  EXPECT_FALSE(otherLineWhileRunning);
  EXPECT_FALSE(buttonOnWhileRunning);
  EXPECT_EQ(w->ThrdDownload, nullptr);
  EXPECT_EQ(w->pDownloadData->nStatus, stAbgebrochen);
  EXPECT_EQ(w->StatusBarText->text(), "Download abgebrochen");
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
}

TEST_F(WindowCloseTest, ACloseWhileIdleClosesAtOnceWithoutTheStoppingLine) {
  auto w = ProgramWindow("");
  w->show();
  // Waits for the first status to be taken over, so that the close meets a window that is in
  // normal operation and idle.
  ASSERT_TRUE(WaitFor([&] { return w->nLastStatus.has_value(); }));
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(w->isVisible());
  EXPECT_NE(w->StatusBarText->text(), kClosingLine);
}

// ---------------------------------------------------------------------------------------------
// Port dialog: the button panel comes first in the keyboard order.

TEST_F(WindowCloseTest, ThePortDialogTabsFromAbbruchToOkToTheTwoLists) {
  // The section holds no keys, so a ComX found at the end could only have been written by the
  // dialog.
  WriteFile(dir / "window.ini", "[" + Section() + "]\r\n");
  TProfile profile(Section(), dir / "window.ini");
  TFormComX dialog(nullptr, &profile);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // The named control that has the focus (an editable list's edit field stands for its list).
  auto focused = [] {
    QWidget* w = QApplication::focusWidget();
    while (w && !w->objectName().startsWith("BitBtn") && !w->objectName().startsWith("ComboBox"))
      w = w->parentWidget();
    return w ? w->objectName().toStdString() : std::string("<none>");
  };
  // The dialog opens with the focus on its default button, as Qt's dialogs do.
  EXPECT_EQ(focused(), "BitBtnOk");
  dialog.BitBtnAbbruch->setFocus();
  std::vector<std::string> order = {focused()};
  // Four controls, four Tabs: the last one has to lead back to Abbruch, which also shows that no
  // further control takes the focus in between.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(focused());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"BitBtnAbbruch", "BitBtnOk", "ComboBoxComX", "ComboBoxBaud",
                                             "BitBtnAbbruch"}));

  // Enter with the focus on Abbruch presses Abbruch, and its frame says so beforehand.
  bool okClicked = false;
  QObject::connect(dialog.BitBtnOk, &QPushButton::clicked, [&] { okClicked = true; });
  dialog.BitBtnAbbruch->setFocus();
  EXPECT_TRUE(dialog.BitBtnAbbruch->isDefault());
  EXPECT_FALSE(dialog.BitBtnOk->isDefault());
  QTest::keyClick(dialog.BitBtnAbbruch, Qt::Key_Return);
  EXPECT_FALSE(okClicked);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // The default comes back only if the key is absent, so this proves that Abbruch stored nothing.
  EXPECT_EQ(profile.GetString("ComX", "<none>"), "<none>");
}

// ---------------------------------------------------------------------------------------------
// Qt's own dialog texts

QString Plain(QString text) { return text.remove('&'); }

TEST_F(WindowCloseTest, TheFileDialogSpeaksGermanWithQtsGermanTexts) {
  // Has to be kept until the end of the test: a QTranslator removes itself from the application
  // when it is destroyed.
  const std::unique_ptr<QTranslator> german = InstallQtGermanTexts();
  ASSERT_NE(german, nullptr) << "qtbase_de.qm is missing (Debian: qt6-translations-l10n)";
  EXPECT_TRUE(QtTextsTranslated());
  auto w = ProgramWindow("");
  // Looking up a missing key yields an empty string, so a button or label that was not found shows
  // up below as a wrong text.
  std::map<std::string, QString> seen;
  // Queued before the dialog opens, because the click handler below returns only after the dialog
  // has closed. The timer fires in the dialog's event loop, reads the texts and rejects the
  // dialog, which lets the handler return.
  QTimer::singleShot(0, [&] {
    QFileDialog* d = w->OpenDialogQuellDatei;
    auto* buttons = d->findChild<QDialogButtonBox*>();
    if (buttons && buttons->button(QDialogButtonBox::Open))
      seen["open"] = Plain(buttons->button(QDialogButtonBox::Open)->text());
    if (buttons && buttons->button(QDialogButtonBox::Cancel))
      seen["cancel"] = Plain(buttons->button(QDialogButtonBox::Cancel)->text());
    if (auto* lookIn = d->findChild<QLabel*>("lookInLabel")) seen["lookIn"] = Plain(lookIn->text());
    if (auto* name = d->findChild<QLabel*>("fileNameLabel")) seen["fileName"] = Plain(name->text());
    d->reject();
  });
  w->ButtonQuellDateiAendernClick();
  EXPECT_EQ(seen["open"], QString::fromUtf8("Öffnen"));
  EXPECT_EQ(seen["cancel"], "Abbrechen");
  EXPECT_EQ(seen["lookIn"], "Suchen in:");
  EXPECT_EQ(seen["fileName"], "Dateiname:");
}

// ---------------------------------------------------------------------------------------------
// Whether Qt can start: decided before a QApplication is made

class DisplayCheckTest : public ::testing::Test {
 protected:
  // Starts from an environment without these variables, so the results do not depend on the
  // desktop the tests run on. Only variables that were set are saved, so TearDown can tell unset
  // from empty.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      if (value) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kNames) {
      ::unsetenv(name);
      if (saved_.count(name)) ::setenv(name, saved_[name].c_str(), 1);
    }
  }
  // Splits NAME=value at the first '=', so the value may contain more of them. The argument must
  // contain one.
  static void Set(const std::string& assignment) {
    const size_t eq = assignment.find('=');
    ::setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
  }
  // Builds the arguments as main() receives them: program name first, null pointer last and not
  // counted. {"-platform", "xcb"} gives a count of 3 and an array of 4. The pointers are collected
  // only after the insert, which may move the strings.
  static std::string Reason(std::vector<std::string> args) {
    args.insert(args.begin(), "vantrel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return NoDisplayReason(static_cast<int>(args.size()), argv.data());
  }

  // A variable that a test sets must be listed here, or it is neither cleared between cases nor
  // restored afterwards.
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                                           "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "QT_PLUGIN_PATH",
                                           "QT_QPA_PLATFORM_PLUGIN_PATH"};
  std::map<std::string, std::string> saved_;
  TempDir dir;
};

// The rows show the order of precedence: -platform beats QT_QPA_PLATFORM and -display beats
// DISPLAY. In a list such as "xcb;offscreen" one usable entry is enough. Where Wayland and X are
// both tried and fail, the two reasons are joined with a semicolon.
TEST_F(DisplayCheckTest, FollowsThePlatformQtWouldPick) {
  // No X server listens on display 4711 of this machine.
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    const char* reason;  // "" when Qt can start
  } cases[] = {
      {{}, {}, "kein Bildschirm (no display): DISPLAY ist nicht gesetzt"},
      {{"DISPLAY=:4711"}, {}, "kein Bildschirm (no display): X-Display \":4711\" antwortet nicht"},
      {{"QT_QPA_PLATFORM=offscreen"}, {}, ""},
      {{"QT_QPA_PLATFORM=minimal"}, {}, ""},
      {{"QT_QPA_PLATFORM=xcb"}, {}, "kein Bildschirm (no display): DISPLAY ist nicht gesetzt"},
      {{"QT_QPA_PLATFORM=xcb;offscreen"}, {}, ""},
      {{"QT_QPA_PLATFORM=offscreen"}, {"-platform", "xcb"}, "kein Bildschirm (no display): DISPLAY ist nicht gesetzt"},
      {{}, {"-platform", "offscreen"}, ""},
      {{"DISPLAY=:0"}, {"-display", ":4711"}, "kein Bildschirm (no display): X-Display \":4711\" antwortet nicht"},
      {{"XDG_SESSION_TYPE=wayland"}, {},
       "kein Bildschirm (no display): WAYLAND_DISPLAY ist nicht gesetzt; DISPLAY ist nicht gesetzt"},
      {{"WAYLAND_DISPLAY=wayland-7"}, {},
       "kein Bildschirm (no display): XDG_RUNTIME_DIR ist nicht gesetzt; DISPLAY ist nicht gesetzt"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& e : c.env) trace += e + " ";
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    // Cleared per case, so that a DISPLAY from one row does not reach the next.
    for (const char* name : kNames) ::unsetenv(name);
    for (const std::string& e : c.env) Set(e);
    EXPECT_EQ(Reason(c.args), c.reason);
  }
}

TEST_F(DisplayCheckTest, AWaylandDisplayCountsWhenItsSocketAnswersAndQtHasThePlugin) {
  const std::string socketPath = dir / "wayland-test";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections to a listening socket up to the backlog, so the display
  // counts as answering although the test never calls accept().
  ASSERT_EQ(::listen(listener, 4), 0);
  std::filesystem::create_directories(dir / "plugins/platforms");
  // An empty file will do: the check goes by the plugin's presence, not its content.
  WriteFile(dir / "plugins/platforms/libqwayland-generic.so", "");

  Set("XDG_RUNTIME_DIR=" + dir.str());
  // The runtime folder exists but holds no such socket. The reason names the full path that was
  // tried, followed by the missing X display.
  Set("WAYLAND_DISPLAY=wayland-gone");
  EXPECT_EQ(Reason({}), "kein Bildschirm (no display): Wayland-Anzeige \"" + dir / "wayland-gone" +
                            "\" antwortet nicht; DISPLAY ist nicht gesetzt");
  Set("WAYLAND_DISPLAY=wayland-test");
  // The first folder of the list does not exist, so the plugin is found only if the search goes on
  // to the second.
  Set("QT_PLUGIN_PATH=" + dir / "nothing-here" + ":" + dir / "plugins");
  EXPECT_EQ(Reason({}), "");
  Set("WAYLAND_DISPLAY=" + socketPath);  // an absolute name is the socket itself
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(Reason({}), "");
  ::close(listener);
}

}  // namespace
