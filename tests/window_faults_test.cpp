// What only Qt can show of the window's logic: where Enter goes during a run and in the port
// dialog, what Abbruch shows at once, the reason of a failed run, the cut of a long path, the
// port label's device and the size of the file dialog (Qt offscreen).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <memory>

#include "container/DateiName.h"
#include "download/ThrdDownload.h"
#include "platform/process.h"
#include "settings/Profile.h"
#include "support/notice_recorder.h"
#include "support/window_fixture.h"
#include "support/window_support.h"
#include "ui/DlgComX.h"
#include "ui/DlgDownload.h"
#include "ui/FormLayout.h"

using namespace window_support;

namespace {

// Text of the status line from the click on Abbruch until the worker has ended. The last character
// is the single ellipsis U+2026, so three dots would not compare equal.
const QString kStopping = QString::fromUtf8("Download wird abgebrochen \u2026");

// The silent port is a fixture member, so it outlives the window a test holds as a local: the
// window and its worker go first, the port after them.
class WindowFaultsTest : public WindowFixture {
 protected:
  // A window whose run sits in a reset of 3 s on a port where nobody answers.
  std::unique_ptr<TFormDownload> WindowBeforeALongReset() {
    // The run has to get as far as the reset, so it needs a container it can really read.
    const std::string container = Container().Write(dir / "c.fwc");
    port = std::make_unique<SilentPort>(dir / "port");
    // `/` binds tighter than `+`, so the port path is joined before the keys are strung together.
    // The three reset phases add up to 3000 + 10 + 10 ms, nearly all of it in the first.
    auto w = ProgramWindow("LastHexFile=" + container + "\r\nComDevice1=" + dir / "port" +
                           "\r\ndwTimeRtsH0=3000\r\ndwTimeRtsL=10\r\ndwTimeRtsH1=10\r\n");
    w->show();
    // An inactive window has no focus widget, and the Enter test sends its keys to whatever has
    // the focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // The first status tick sets the buttons and gives nLastStatus its value; a click before it
    // could meet a window not yet set up.
    EXPECT_TRUE(WaitFor([&] { return w->nLastStatus.has_value(); }));
    return w;
  }

  std::unique_ptr<SilentPort> port;
};

// Enter is pressed on Start, then on the button the focus moves to once Start goes off. The run
// must survive that and end by itself in the target's silence.
TEST_F(WindowFaultsTest, ASecondEnterDuringARunNeverStopsIt) {
  NoticeRecorder notices;
  auto w = WindowBeforeALongReset();
  ASSERT_EQ(QApplication::focusWidget(), w->ButtonStart);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_NE(w->ThrdDownload, nullptr) << "Enter on Start starts";
  // The worker exists as soon as the key click returns, but Start goes off on a later status tick,
  // hence the wait.
  ASSERT_TRUE(WaitFor([&] { return !w->ButtonStart->isEnabled(); }));
  // Start is off: the focus has moved on, to Abbruch.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_EQ(focus, w->ButtonStop);
  // The main Enter key and the one on the keypad are different keys to Qt, so both are tried,
  // twice each.
  for (int i = 0; i < 2; ++i) {
    QTest::keyClick(focus, Qt::Key_Return);
    QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
  }
  // A stop that must not happen cannot be waited for; the pause gives a late reaction time to show
  // before the checks.
  QTest::qWait(50);
  EXPECT_FALSE(w->pDownloadData->fAbbruch) << "Enter on " << focus->objectName().toStdString() << " stopped the run";
  EXPECT_NE(w->StatusBarText->text(), kStopping);
  EXPECT_EQ(notices.Beeps(), 0u);
  // Left alone, the run outlasts its 3 s reset and fails for want of an answer. Had an Enter got
  // through, the status would be stAbgebrochen instead.
  ASSERT_TRUE(WaitFor([&] { return !w->ThrdDownload; }));
  EXPECT_EQ(w->pDownloadData->nStatus, stFehler) << "the run went on to the target's silence";
}

TEST_F(WindowFaultsTest, AbbruchShowsAtOnceThatTheRunIsStoppingAndNothingActsMeanwhile) {
  NoticeRecorder notices;
  auto w = WindowBeforeALongReset();
  w->ButtonStart->click();
  ASSERT_TRUE(WaitFor([&] { return w->ButtonStop->isEnabled(); }));
  w->ButtonStop->click();
  // Checked without a wait: the click handler itself has to set the text. A WaitFor here would
  // also accept a text that came with a later tick.
  EXPECT_EQ(w->StatusBarText->text(), kStopping);
  // Abbruch is off as well, although it is on during an ordinary run, so a second click cannot act
  // while the worker winds down.
  for (QPushButton* b : {w->ButtonStart, w->ButtonStop, w->ButtonEnde, w->ButtonQuellDateiAendern, w->ButtonEditComX})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  ASSERT_TRUE(WaitFor([&] { return !w->ThrdDownload; }));
  EXPECT_EQ(w->StatusBarText->text(), "Download abgebrochen");
  EXPECT_TRUE(w->ButtonStart->isEnabled());
  EXPECT_EQ(w->LabelFehlergrund->text(), "") << "an abort is no failure";
}

TEST_F(WindowFaultsTest, AFailedRunShowsItsReasonInTheWindow) {
  NoticeRecorder notices;
  auto w = ProgramWindow("ComDevice1=" + dir / "no-such-port" + "\r\n");
  w->show();
  EXPECT_EQ(w->LabelFehlergrund->text(), "");
  w->ButtonStart->click();
  // The worker's end and the display of its status are separate steps, so both are awaited before
  // the labels are read.
  ASSERT_TRUE(WaitFor([&] { return !w->ThrdDownload && w->nLastStatus == stFehler; }));
  EXPECT_EQ(w->StatusBarText->text(), "Download mit Fehler abgebrochen");
  const QString reason = w->LabelFehlergrund->text();
  // COM1 and 38400 are the defaults, since the keys name just a device. The rest of the text may
  // vary, so the start and one later word are compared.
  EXPECT_TRUE(reason.startsWith("Schnittstelle: COM1:38400,n,8,1: COM-Port läßt sich nicht öffnen")) << reason.toStdString();
  EXPECT_TRUE(reason.contains("belegt?")) << reason.toStdString();
  EXPECT_TRUE(w->LabelFehlergrund->isVisible());
  EXPECT_TRUE(w->LabelFehlergrund->wordWrap());
  // It lies between the buttons and the status line, inside the window.
  EXPECT_GT(w->LabelFehlergrund->geometry().top(), w->ButtonStart->geometry().bottom());
  EXPECT_LT(w->LabelFehlergrund->geometry().bottom(), w->StatusBar->geometry().top());
  EXPECT_LE(w->StatusBar->geometry().bottom(), w->height());
  EXPECT_EQ(notices.Boxes().size(), 1u);
}

// The path is wider than its label: the middle gives way to an ellipsis, both ends stay readable,
// and the tooltip holds the whole path.
TEST_F(WindowFaultsTest, ALongContainerPathKeepsItsFileNameAndThePortLabelNamesTheDevice) {
  const std::string longPath = "/home/techniker/projekte/kunde-mit-langem-namen/anlage-7/schrank-3/"
                               "steuerung/firmware/2026-12-15/freigegeben/geraet-Z.fwc";
  auto w = ProgramWindow("LastHexFile=" + longPath + "\r\nComX=2\r\nComDevice2=/dev/ttyUSB1\r\n");
  w->show();
  const QString shown = w->LabelQuellDateiPath->text();
  EXPECT_TRUE(shown.endsWith("geraet-Z.fwc")) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("/home/")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  // Measured with the label's own font, the shortened text has to fit the width the label really
  // has.
  EXPECT_LE(w->LabelQuellDateiPath->fontMetrics().horizontalAdvance(shown), w->LabelQuellDateiPath->width());
  EXPECT_EQ(w->LabelQuellDateiPath->toolTip().toStdString(), longPath);
  ASSERT_TRUE(WaitFor([&] { return w->LabelInfoComX->text().startsWith("COM2:"); }));
  EXPECT_EQ(w->LabelInfoComX->toolTip(), "/dev/ttyUSB1");
}

TEST_F(WindowFaultsTest, TheFileDialogOpensBigEnoughForItsColumns) {
  auto w = ProgramWindow("");
  QSize size;
  // The click handler blocks in the dialog's own event loop. The zero timer fires inside that
  // loop, takes the size while the dialog is open, and rejects it so that the handler returns.
  QTimer::singleShot(0, [&] {
    size = w->OpenDialogQuellDatei->size();
    w->OpenDialogQuellDatei->reject();
  });
  w->ButtonQuellDateiAendernClick();
  EXPECT_GE(size.width(), Px(640));
  EXPECT_GE(size.height(), Px(420));
}

// Each case puts the focus on one control and presses Enter. On Abbruch it rejects; on Ok or in
// either list it accepts, and the default frame must have said so beforehand.
TEST_F(WindowFaultsTest, ThePortDialogsEnterGoesWhereTheDefaultFrameIs) {
  WriteFile(dir / "window.ini", "[" + Section() + "]\r\n");
  struct Case {
    const char* focus;
    bool accepted;
  } cases[] = {{"BitBtnAbbruch", false}, {"BitBtnOk", true}, {"ComboBoxComX", true}, {"ComboBoxBaud", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus);
    TProfile profile(Section(), dir / "window.ini");
    // The marker shows whether the dialog wrote ComX: Ok replaces it with 1 for the first port,
    // Abbruch leaves it.
    profile.PutString("ComX", "<unchanged>");
    TFormComX dialog(nullptr, &profile);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* target = dialog.findChild<QWidget*>(c.focus);
    target->setFocus();
    // An editable combo box hands the focus to its inner edit field, so a focused child of the
    // target counts too.
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() && (QApplication::focusWidget() == target ||
                                                                     target->isAncestorOf(QApplication::focusWidget())); }));
    // The frame marks the button Enter will press.
    EXPECT_EQ(dialog.BitBtnOk->isDefault(), c.accepted);
    EXPECT_EQ(dialog.BitBtnAbbruch->isDefault(), !c.accepted);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(profile.GetString("ComX", ""), c.accepted ? "1" : "<unchanged>");
  }
}

}  // namespace
