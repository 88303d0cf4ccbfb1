// The download window and the port dialog, program build and library build side by side,
// with Qt offscreen. Error boxes go to a recorder unless a test is about the Qt boxes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <memory>
#include <sstream>

#include "download/ThrdDownload.h"
#include "platform/process.h"
#include "container/DateiName.h"
#include "settings/Profile.h"
#include "support/notice_recorder.h"
#include "support/window_support.h"
#include "ui/DlgComX.h"
#include "ui/DlgDownload.h"
#include "ui/QtNotice.h"
#include "version_texts.h"

using namespace window_support;

namespace {

// The windows look for their settings in a section named after the running executable, here the
// test binary, so the files written by the tests must use the same name.
std::string Section() { return TDateiName(ExecutablePath()).GetName(); }

// Wraps the keys in that section. Each key brings its own line end, so an empty string gives a
// section without keys, and the window falls back on its defaults.
std::string LinesOf(const std::string& keys) { return "[" + Section() + "]\r\n" + keys; }

// Closes the next QMessageBox that becomes the active modal widget, after `whileOpen` has
// looked at the window with the box still open.
class BoxCloser {
 public:
  // The callback may be left out; the box is then just recorded and confirmed.
  explicit BoxCloser(std::function<void(QMessageBox*)> whileOpen = nullptr)
      : whileOpen_(std::move(whileOpen)) {
    // Polling works because a modal box runs an event loop of its own, in which this timer goes on
    // firing.
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      // The cast gives null both when nothing is modal and when the modal widget is some other
      // dialog, such as the port dialog, which is then left alone.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The callback may run an event loop itself, through WaitFor or qWait, and the timer then
      // fires again with the same box still open. Without the flag that box would be handled
      // twice.
      if (!box || busy_) return;
      busy_ = true;
      // What the box showed is copied before the click, as the box may be gone once it has been
      // confirmed.
      text = box->text().toStdString();
      caption = box->windowTitle().toStdString();
      icon = box->icon();
      modality = box->windowModality();
      if (whileOpen_) whileOpen_(box);
      // Counted after the callback and before the click, so a count of 1 means the callback has
      // finished.
      ++closed;
      box->button(QMessageBox::Ok)->click();
      busy_ = false;
    });
    poll_.start();
  }

  int closed = 0;
  std::string text, caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::WindowModality modality = Qt::NonModal;

 private:
  std::function<void(QMessageBox*)> whileOpen_;
  QTimer poll_;
  bool busy_ = false;
};

// Each test gets a directory of its own for the settings and logs of both builds. The tests change
// the window's data directly and then wait for a timer to show it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget is made. The variable set next moves
    // the system-wide store into the test's directory, so the user's own settings stay untouched.
    App();
    ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
  }

  // A program-build window over its own INI file (holding `keys`) with the trace log on.
  std::unique_ptr<TFormDownload> ProgramWindow(const std::string& keys = "") {
    // The file has to be there before the window is made, because set-up reads it. A second call
    // in one test replaces the keys of the first.
    WriteFile(ini, LinesOf(keys));
    return std::make_unique<TFormDownload>(nullptr, ProgramSetup{ini, log});
  }
  // A library-build window over the system-wide store (holding `keys`).
  std::unique_ptr<TFormDownload> LibraryWindow(const std::string& keys = "", const std::string& hex = "") {
    // The store lies in a subdirectory that a fresh test directory does not have yet.
    std::filesystem::create_directories(dir / "vantrel");
    WriteFile(SystemWideProfilePath(), LinesOf(keys));
    // The constructor with a log path and a container name gives the library build; the one with a
    // ProgramSetup gives the program build.
    return std::make_unique<TFormDownload>(nullptr, dir / "library.log", hex);
  }
  std::string Key(const std::string& key) const { return TProfile(Section(), ini).GetString(key, "<none>"); }

  static std::string StatusLine(const TFormDownload& w) { return w.StatusBarText->text().toStdString(); }
  // True once the worker is gone and the status tick has shown the current status. The worker
  // alone is not enough: the labels may lag behind it by one tick.
  static bool Idle(const TFormDownload& w) { return !w.ThrdDownload && w.nLastStatus == w.pDownloadData->nStatus.load(); }

  // Must stay ahead of the two paths below, whose initialisers use it; members are initialised in
  // the order of their declaration.
  TempDir dir;
  std::string ini = dir / "window.ini";
  std::string log = dir / "window.log";
};

// ---------------------------------------------------------------------------------------------
// Set-up

TEST_F(WindowTest, SetUpShowsTheTextTableCaptionsAndTheVersionInTheProgramBuild) {
  // The captions are there right after construction, whereas the status line, the button states
  // and the port label are filled in by the timers.
  NoticeRecorder notices;
  auto w = ProgramWindow();
  EXPECT_EQ(w->windowTitle().toStdString(), std::string("Vantrel - Download  [") + VANTREL_FILE_VERSION + "]");
  EXPECT_EQ(w->objectName(), "FormDownload");
  EXPECT_EQ(w->GroupBoxQuellDatei->title(), "Quell-Datei");
  EXPECT_EQ(w->GroupBoxInfo->title(), "Information");
  EXPECT_EQ(w->GroupBoxComX->title(), "COM");
  EXPECT_EQ(w->LabelPfad->text(), "Pfad");
  EXPECT_EQ(w->LabelVorbereiten->text(), "Vorbereiten");
  EXPECT_EQ(w->LabelPreLoader->text(), "Pre-Loader");
  EXPECT_EQ(w->LabelFlashLoader->text(), "Flash-Loader");
  EXPECT_EQ(w->LabelFirmware->text(), "Firmware");
  EXPECT_EQ(w->LabelComX->text(), "");
  EXPECT_EQ(w->LabelProtokoll->text(), "keine Verbindung");
  EXPECT_EQ(w->LabelInfoPreLoader->text(), "");
  EXPECT_EQ(w->LabelInfoFlashLoader->text(), "");
  EXPECT_EQ(w->LabelInfoFirmware->text(), "");
  EXPECT_EQ(w->ButtonStart->text(), "&Start");
  EXPECT_EQ(w->ButtonStop->text(), "&Abbruch");
  EXPECT_EQ(w->ButtonEnde->text(), "&Ende");
  EXPECT_EQ(w->ButtonQuellDateiAendern->text(), QString::fromUtf8("&ändern"));
  EXPECT_EQ(w->ButtonEditComX->text(), QString::fromUtf8("ä&ndern"));
  EXPECT_TRUE(w->ButtonComDebugInfo->isHidden());
  EXPECT_TRUE(w->ButtonStart->isDefault());
  EXPECT_FALSE(w->ButtonStart->icon().isNull());
  EXPECT_FALSE(w->ButtonStop->icon().isNull());
  EXPECT_FALSE(w->ButtonEnde->icon().isNull());
  EXPECT_FALSE(w->windowIcon().isNull());
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "the window is not resizable";
  // The program build holds version information, which its title shows; in the library build this
  // pointer is null.
  ASSERT_NE(w->pFileInfo, nullptr);

  // The status line and the buttons wait for the first status tick.
  EXPECT_EQ(StatusLine(*w), "");
  // No LastHexFile key was given, so the first status is the one for a missing container. Start is
  // enabled all the same.
  ASSERT_TRUE(WaitFor([&] { return StatusLine(*w) == "keine Hex-Datei"; }));
  EXPECT_TRUE(w->ButtonStart->isEnabled());
  EXPECT_FALSE(w->ButtonStop->isEnabled());
  // Port 1 at 38400 baud are the defaults for a settings file without ComX and Baud.
  EXPECT_EQ(w->LabelInfoComX->text(), "COM1:38400,n,8,1: closed");
  EXPECT_TRUE(notices.Boxes().empty());
}

// Both change buttons carry the same word, so they mark different letters: Alt+Ä for the file and
// Alt+N for the port. Alt+F belongs to no caption and is handled by the window itself.
TEST_F(WindowTest, TheCaptionsCarryTheirAccelerators) {
  auto w = ProgramWindow();
  EXPECT_EQ(w->ButtonStart->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
  EXPECT_EQ(w->ButtonStop->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));
  EXPECT_EQ(w->ButtonEnde->shortcut(), QKeySequence(Qt::ALT | Qt::Key_E));
  EXPECT_EQ(w->ButtonEditComX->shortcut(), QKeySequence(Qt::ALT | Qt::Key_N));
  EXPECT_EQ(w->ButtonQuellDateiAendern->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Adiaeresis));
}

TEST_F(WindowTest, NoCaptionIsCutOffWithTheDesktopFont) {
  // The ComDebug button is hidden by default; the key brings it up so that its caption is measured
  // too.
  auto w = LibraryWindow("ShowComDebugButton=1\r\n");
  w->show();
  // The port label is empty until its first refresh, and an empty label would pass the width check
  // for nothing.
  ASSERT_TRUE(WaitFor([&] { return !w->LabelInfoComX->text().isEmpty(); }));
  const std::vector<QWidget*> fixed = {
      w->LabelPfad, w->LabelProtokoll, w->LabelInfoComX, w->ButtonStart, w->ButtonStop,
      w->ButtonEnde, w->ButtonComDebugInfo, w->ButtonQuellDateiAendern, w->ButtonEditComX,
      w->StatusBarText};
  // The size hint is the room a control needs for its text in the current font; the layout's fixed
  // size must not be smaller.
  for (QWidget* c : fixed) {
    EXPECT_LE(c->sizeHint().width(), c->width()) << c->objectName().toStdString();
    EXPECT_LE(c->minimumSizeHint().height(), c->height()) << c->objectName().toStdString();
  }
  // The link label also has to hold its longer text.
  w->LabelProtokoll->setText("keine Verbindung");
  EXPECT_LE(w->LabelProtokoll->sizeHint().width(), w->LabelProtokoll->width());
  // For the group boxes the title text itself is measured against the width of the frame.
  for (QGroupBox* g : {w->GroupBoxQuellDatei, w->GroupBoxComX, w->GroupBoxInfo})
    EXPECT_LE(g->fontMetrics().horizontalAdvance(g->title()), g->width());
  // The range labels are sized to their text and must stay inside their group.
  w->LabelInfoFirmware->setText("[0xFFFFFFFF..0x000000]");
  // Setting a text does not resize the label by itself; without this call the check would measure
  // the old geometry.
  w->LabelInfoFirmware->adjustSize();
  EXPECT_LE(w->LabelInfoFirmware->geometry().right(), w->GroupBoxInfo->width());

  TFormComX dialog(w.get(), w->pDownloadData->pProfile.get());
  for (QWidget* c : std::initializer_list<QWidget*>{dialog.BitBtnOk, dialog.BitBtnAbbruch,
                                                     dialog.ComboBoxComX, dialog.ComboBoxBaud}) {
    EXPECT_LE(c->sizeHint().width(), c->width()) << c->objectName().toStdString();
    EXPECT_LE(c->minimumSizeHint().height(), c->height()) << c->objectName().toStdString();
    // A control can be wide enough for its text and still stick out of its group, so the right
    // edge is checked as well.
    EXPECT_LE(c->geometry().right(), c->parentWidget()->width()) << c->objectName().toStdString();
  }
}

// The setting is read as a number, and anything but 0 shows the button: 7 counts as on and is
// stored as 1, while nein has no number and counts as 0.
TEST_F(WindowTest, TheLibraryBuildHasNoVersionAndItsComDebugButtonFollowsTheSetting) {
  struct Case {
    const char* keys;
    bool visible;
    const char* stored;
  } cases[] = {{"", false, "0"}, {"ShowComDebugButton=1\r\n", true, "1"},
               {"ShowComDebugButton=7\r\n", true, "1"}, {"ShowComDebugButton=nein\r\n", false, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    {
      // The inner block ends the window's life, which is when the key is written the second time.
      auto w = LibraryWindow(c.keys);
      EXPECT_EQ(w->windowTitle(), "Vantrel - Download");
      EXPECT_EQ(w->pFileInfo, nullptr);
      // The window is not shown here, so isVisible() would be false for each child; isHidden()
      // tells what was set for the button itself.
      EXPECT_EQ(!w->ButtonComDebugInfo->isHidden(), c.visible);
      EXPECT_EQ(w->ButtonComDebugInfo->text(), "ComDebug");
      // Read while the window still exists, so the cleaned-up value must have been stored at
      // set-up already.
      EXPECT_EQ(TProfile::SystemWide(Section()).GetString("ShowComDebugButton", "<none>"), c.stored);
      // Written again at close from the button's visibility.
      w->ButtonComDebugInfo->setVisible(!c.visible);
    }
    // The visibility was turned round just before the window went, so the opposite value proves
    // that the button is stored and not the setting read earlier.
    EXPECT_EQ(TProfile::SystemWide(Section()).GetString("ShowComDebugButton", "<none>"), c.visible ? "0" : "1");
  }
}

// The program build takes $2 and 0x3 as hexadecimal and rejects trailing text, so " 3abc" gives 0.
// The library build reads leading decimal digits: 0 for $2 and 0x3, but 3 for " 3abc". The rate is
// read leniently in both, so 9600x is 9600. A key that is present but empty gives 0, not the
// default.
TEST_F(WindowTest, PortNumberIsStrictInTheProgramAndLenientInTheLibrary) {
  struct Case {
    const char* comX;
    const char* baud;
    const char* programLabel;
    const char* libraryLabel;
  } cases[] = {
      {"2", "9600", "COM2:9600,n,8,1: closed", "COM2:9600,n,8,1: closed"},
      {"$2", "9600x", "COM2:9600,n,8,1: closed", "COM0:9600,n,8,1: closed"},
      {"0x3", " 19200", "COM3:19200,n,8,1: closed", "COM0:19200,n,8,1: closed"},
      {" 3abc", "abc", "COM0:0,n,8,1: closed", "COM3:0,n,8,1: closed"},
      {"", "", "COM0:0,n,8,1: closed", "COM0:0,n,8,1: closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comX);
    const std::string keys = std::string("ComX=") + c.comX + "\r\nBaud=" + c.baud + "\r\n";
    // Both windows are alive at once; each has its own settings file, so the same keys can be
    // compared side by side.
    auto program = ProgramWindow(keys);
    auto library = LibraryWindow(keys);
    ASSERT_TRUE(WaitFor([&] { return !program->LabelInfoComX->text().isEmpty() && !library->LabelInfoComX->text().isEmpty(); }));
    EXPECT_EQ(program->LabelInfoComX->text().toStdString(), c.programLabel);
    EXPECT_EQ(library->LabelInfoComX->text().toStdString(), c.libraryLabel);
  }
}

// A ComDevice key with the port's number names the device. Without one the serial devices are
// counted from 0, so port 3 becomes /dev/ttyS2.
TEST_F(WindowTest, PortNumberChoosesTheDeviceFromComDeviceKeys) {
  auto mapped = ProgramWindow("ComX=3\r\nComDevice3=/dev/ttyUSB7\r\n");
  EXPECT_EQ(mapped->pDownloadData->pComDrv->sDevice, "/dev/ttyUSB7");
  auto plain = ProgramWindow("ComX=3\r\n");
  EXPECT_EQ(plain->pDownloadData->pComDrv->sDevice, "/dev/ttyS2");
}

TEST_F(WindowTest, TheLastContainerIsOfferedAndStoredAgainAtTheEnd) {
  const std::string container = dir / "last.fwc";
  {
    auto w = ProgramWindow("LastHexFile=" + container + "\r\n");
    EXPECT_EQ(w->LabelQuellDateiPath->text().toStdString(), container);
    // The file has not been created, yet the window reports ready: the name alone decides this
    // status.
    ASSERT_TRUE(WaitFor([&] { return StatusLine(*w) == "Download bereit zum Start"; }));
    // The name is swapped behind the window's back, so the value found after the block must come
    // from the write at the window's end.
    w->pDownloadData->pQuellDatei = std::make_unique<TDateiName>(dir / "other.fwc");
  }
  EXPECT_EQ(Key("LastHexFile"), dir / "other.fwc");
}

// ---------------------------------------------------------------------------------------------
// Status tick, slow tick, buttons

TEST_F(WindowTest, ButtonsAndStatusLineFollowEveryStatusValue) {
  struct Case {
    int32_t status;
    const char* line;
    bool start, stop, edit, file, ende;
  } cases[] = {
      {stBereit, "Download bereit zum Start", true, false, true, true, true},
      {stGestartet, "Download gestartet", false, true, false, false, false},
      {stBeendet, "Download beendet", true, false, true, true, true},
      {stGestartet, "Download gestartet", false, true, false, false, false},
      {stKeineHexDatei, "keine Hex-Datei", true, false, true, true, true},
      {stFehler, "Download mit Fehler abgebrochen", true, false, true, true, true},
      {stAbgebrochen, "Download abgebrochen", true, false, true, true, true},
      {6, "unbekannter Status", false, false, false, false, true},
      {-1, "unbekannter Status", false, false, false, false, true},
  };
  auto w = ProgramWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    w->pDownloadData->nStatus = c.status;
    // nLastStatus holds the value the tick has handled last, so once it matches, the line and the
    // buttons belong to this case.
    ASSERT_TRUE(WaitFor([&] { return w->nLastStatus == c.status; }));
    EXPECT_EQ(StatusLine(*w), c.line);
    EXPECT_EQ(w->ButtonStart->isEnabled(), c.start);
    EXPECT_EQ(w->ButtonStop->isEnabled(), c.stop);
    EXPECT_EQ(w->ButtonEditComX->isEnabled(), c.edit);
    EXPECT_EQ(w->ButtonQuellDateiAendern->isEnabled(), c.file);
    EXPECT_EQ(w->ButtonEnde->isEnabled(), c.ende);
  }
}

TEST_F(WindowTest, TheSlowTickRefreshesThePortLabelAndAsksForARepaint) {
  auto w = ProgramWindow();
  // The first tick must be over, so that the changes below are not shown as part of the set-up.
  ASSERT_TRUE(WaitFor([&] { return w->nLastStatus.has_value(); }));
  // Nothing but the slow tick shows a changed rate, and nobody else sets fUpdate here.
  w->pDownloadData->pComDrv->dwBaud = 19200;
  ASSERT_TRUE(WaitFor([&] { return w->LabelInfoComX->text() == "COM1:19200,n,8,1: closed"; }));
  // The new percentage is stored without setting fUpdate. The bar can move when the slow tick has
  // asked for the repaint, which is what the wait proves.
  w->pDownloadData->dwProzentFirmware = 55;
  w->pDownloadData->sInfoFirmware.Set("[0x008000..0x008030]");
  ASSERT_TRUE(WaitFor([&] { return w->ProgressBarFirmware->value() == 55; }));
  // No second wait: the range text is painted together with the bar.
  EXPECT_EQ(w->LabelInfoFirmware->text(), "[0x008000..0x008030]");
}

TEST_F(WindowTest, TheLinkLabelShowsTheLinkOnlyWhileThePortIsOpen) {
  auto w = ProgramWindow();
  w->pDownloadData->fVerbunden = true;  // the port is closed: the tick takes it back
  ASSERT_TRUE(WaitFor([&] { return !w->pDownloadData->fVerbunden; }));
  EXPECT_EQ(w->LabelProtokoll->text(), "keine Verbindung");
}

// ---------------------------------------------------------------------------------------------
// Port dialog

class PortDialogTest : public WindowTest {
 protected:
  // The dialog gets a profile over the same file that Key() reads, so a test can see what the
  // dialog has stored.
  std::unique_ptr<TProfile> Profile(const std::string& keys) {
    WriteFile(ini, LinesOf(keys));
    return std::make_unique<TProfile>(Section(), ini);
  }
  static QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }
};

// The rates double from StartBaud, whose own value is not in the list: entry i is 150 * 2^(i+1),
// so entry 0 is 300 and entry 7 is 38400.
TEST_F(PortDialogTest, DefaultListsAndTheKeysWrittenEvenWhenAborted) {
  auto profile = Profile("");
  {
    TFormComX dialog(nullptr, profile.get());
    EXPECT_EQ(dialog.windowTitle(), "Schnittstelle");
    EXPECT_EQ(dialog.GroupBoxComX->title(), "COM");
    EXPECT_EQ(dialog.GroupBoxBaud->title(), "Baud");
    EXPECT_EQ(dialog.BitBtnOk->text(), "Ok");
    EXPECT_EQ(dialog.BitBtnAbbruch->text(), "Abbruch");
    EXPECT_TRUE(dialog.BitBtnOk->isDefault());
    EXPECT_EQ(Items(dialog.ComboBoxComX), QStringList({"COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(Items(dialog.ComboBoxBaud),
              QStringList({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "76800", "153600"}));
    EXPECT_EQ(dialog.ComboBoxComX->currentText(), "COM1");
    EXPECT_EQ(dialog.ComboBoxBaud->currentText(), "38400");
    // exec() blocks, so the click is queued first and fires in the dialog's own loop.
    QTimer::singleShot(0, &dialog, [&] { dialog.BitBtnAbbruch->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  }
  // The shape of the lists and the selected entries are stored whichever way the dialog ends; the
  // port and the rate themselves are written on Ok, so here they stay missing.
  EXPECT_EQ(Key("MaxComX"), "4");
  EXPECT_EQ(Key("ItemComX"), "0");
  EXPECT_EQ(Key("StartBaud"), "150");
  EXPECT_EQ(Key("AnzahlBaud"), "10");
  EXPECT_EQ(Key("ItemBaud"), "7");
  EXPECT_EQ(Key("ComX"), "<none>");
  EXPECT_EQ(Key("Baud"), "<none>");
}

// StartBaud 9600 with three rates gives 19200, 38400 and 76800. A count of 0 or below gives an
// empty list. A selection outside its list becomes -1, as the default rate entry 7 does with just
// two rates, while text that is no number is read as entry 0.
TEST_F(PortDialogTest, ListShapesComeFromTheSettings) {
  struct Case {
    const char* keys;
    QStringList ports, rates;
    const char* itemComX;
    const char* itemBaud;
  } cases[] = {
      {"StartBaud=9600\r\nAnzahlBaud=3\r\nItemBaud=1\r\n", {"COM1", "COM2", "COM3", "COM4"},
       {"19200", "38400", "76800"}, "0", "1"},
      {"MaxComX=6\r\nItemComX=5\r\nAnzahlBaud=2\r\n", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"},
       {"300", "600"}, "5", "-1"},
      {"MaxComX=0\r\nAnzahlBaud=-3\r\n", {}, {}, "-1", "-1"},
      {"ItemComX=9\r\nItemBaud=x\r\n", {"COM1", "COM2", "COM3", "COM4"},
       {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "76800", "153600"}, "-1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto profile = Profile(c.keys);
    TFormComX dialog(nullptr, profile.get());
    EXPECT_EQ(Items(dialog.ComboBoxComX), c.ports);
    EXPECT_EQ(Items(dialog.ComboBoxBaud), c.rates);
    // The dialog has been neither shown nor closed here, so the corrected selection was stored
    // while it was being built.
    EXPECT_EQ(Key("ItemComX"), c.itemComX);
    EXPECT_EQ(Key("ItemBaud"), c.itemBaud);
  }
}

// The port comes from the selected entry plus one, so no selection gives 0 and a typed COM9 is
// ignored. The rate comes from the edit field: 57600 typed over entry 7 is used although the list
// does not have it, and ItemBaud still says 7. Empty or non-numeric text gives 0.
TEST_F(PortDialogTest, OkTakesTheSelectedPortAndTheRateFromTheEditField) {
  struct Case {
    int port;            // selection in the port list, -1 for none
    const char* typedPort;  // typed into the port box's edit field: never counts
    int rate;            // selection in the rate list
    const char* typedRate;  // typed over it, or null
    uint16_t wCOM;
    uint32_t dwBaud;
    const char* itemComX;
    const char* itemBaud;
  } cases[] = {
      {0, nullptr, 7, nullptr, 1, 38400, "0", "7"},
      {2, nullptr, 5, nullptr, 3, 9600, "2", "5"},
      {1, "COM9", 7, "57600", 2, 57600, "1", "7"},
      {-1, nullptr, 3, "", 0, 0, "-1", "3"},
      {0, nullptr, 3, "schnell", 1, 0, "0", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wCOM);
    auto profile = Profile("");
    TFormComX dialog(nullptr, profile.get());
    // The selection comes first and the typed text after it, because choosing an entry overwrites
    // the edit field.
    dialog.ComboBoxComX->setCurrentIndex(c.port);
    if (c.typedPort) dialog.ComboBoxComX->setEditText(c.typedPort);
    dialog.ComboBoxBaud->setCurrentIndex(c.rate);
    if (c.typedRate) dialog.ComboBoxBaud->setEditText(c.typedRate);
    QTimer::singleShot(0, &dialog, [&] { dialog.BitBtnOk->click(); });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.wCOM, c.wCOM);
    EXPECT_EQ(dialog.dwBaud, c.dwBaud);
    EXPECT_EQ(Key("ComX"), std::to_string(c.wCOM));
    EXPECT_EQ(Key("Baud"), std::to_string(c.dwBaud));
    EXPECT_EQ(Key("ItemComX"), c.itemComX);
    EXPECT_EQ(Key("ItemBaud"), c.itemBaud);
  }
}

TEST_F(WindowTest, PortDialogOkShowsTheNewPortAtOnceAndAbortChangesNothing) {
  auto w = ProgramWindow("ComDevice3=/dev/ttyUSB3\r\n");
  ASSERT_TRUE(WaitFor([&] { return w->nLastStatus.has_value(); }));
  w->TimerLongUpdate->stop();  // only the OK handler may refresh the label now
  // With both timers stopped nothing else repaints the window, so a label that is right after the
  // click was set by the handler.
  w->Timer->stop();

  // The port dialog is modal and the click below returns after it has closed, so its input is
  // queued beforehand. FormComX points to the dialog while it is open and is null again
  // afterwards.
  QTimer::singleShot(0, [] {
    ASSERT_NE(FormComX, nullptr);
    FormComX->ComboBoxComX->setCurrentIndex(2);
    FormComX->ComboBoxBaud->setCurrentIndex(5);
    FormComX->BitBtnOk->click();
  });
  w->ButtonEditComX->click();
  EXPECT_EQ(FormComX, nullptr);
  // Entry 2 is COM3 and entry 5 is 150 * 2^6 = 9600 baud.
  EXPECT_EQ(w->LabelInfoComX->text(), "COM3:9600,n,8,1: closed");
  EXPECT_EQ(w->pDownloadData->pComDrv->wCOM, 3);
  EXPECT_EQ(w->pDownloadData->pComDrv->dwBaud, 9600u);
  // The device has to follow the new number through its ComDevice key; otherwise the label would
  // say COM3 while the old device was opened.
  EXPECT_EQ(w->pDownloadData->pComDrv->sDevice, "/dev/ttyUSB3");
  EXPECT_EQ(Key("ComX"), "3");
  EXPECT_EQ(Key("Baud"), "9600");

  QTimer::singleShot(0, [] {
    ASSERT_NE(FormComX, nullptr);
    FormComX->ComboBoxComX->setCurrentIndex(0);
    FormComX->BitBtnAbbruch->click();
  });
  w->ButtonEditComX->click();
  EXPECT_EQ(w->pDownloadData->pComDrv->wCOM, 3);
  EXPECT_EQ(Key("ComX"), "3");
  // The list stood on entry 0 when Abbruch was clicked, yet the stored selection is still the one
  // from the Ok before.
  EXPECT_EQ(Key("ItemComX"), "2");
}

// ---------------------------------------------------------------------------------------------
// Start, Alt+F, Stop

TEST_F(WindowTest, AltFStartsARunAndOtherKeysDoNot) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool starts;
  } cases[] = {
      {Qt::Key_F, Qt::NoModifier, false},    {Qt::Key_G, Qt::AltModifier, false},
      {Qt::Key_F, Qt::ControlModifier, false}, {Qt::Key_F, Qt::AltModifier, true},
      {Qt::Key_F, Qt::AltModifier | Qt::ShiftModifier, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    NoticeRecorder notices;
    // The device does not exist, so a started run fails at once when it opens the port, and no
    // target is needed.
    auto w = ProgramWindow("ComDevice1=" + dir / "no-such-port" + "\r\n");
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // The key still reaches the control that has the focus.
    int seenByButton = 0;
    struct Counter : QObject {
      int* n;
      Qt::Key key;
      Counter(int* count, Qt::Key k) : n(count), key(k) {}
      // Returning false passes the event on, so counting does not change what the button and the
      // window do with the key.
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == key) ++*n;
        return false;
      }
    } counter(&seenByButton, c.key);
    w->ButtonStart->installEventFilter(&counter);

    QTest::keyClick(w->ButtonStart, c.key, c.modifiers);
    // The handler creates the worker before it returns, so this needs no wait.
    EXPECT_EQ(w->ThrdDownload != nullptr, c.starts);
    // Exactly one: the window looks at the key without swallowing it and without sending it on a
    // second time.
    EXPECT_EQ(seenByButton, 1);
    w->ButtonStart->removeEventFilter(&counter);
    // Holds for the cases without a run too, once the first status tick has passed.
    ASSERT_TRUE(WaitFor([&] { return Idle(*w); }));
    EXPECT_EQ(notices.Boxes().size(), c.starts ? 1u : 0u);
  }
}

TEST_F(WindowTest, StartWhileAWorkerExistsOnlyBeeps) {
  NoticeRecorder notices;
  notices.Hold();  // the run's error box stays open, so its worker stays
  auto w = ProgramWindow("ComDevice1=" + dir / "no-such-port" + "\r\n");
  // Whatever way the test ends, the box lets its worker go before the window waits for it.
  struct ReleaseOnExit {
    NoticeRecorder& n;
    ~ReleaseOnExit() { n.Release(); }
  } release{notices};
  // Declared after the window and therefore destroyed before it. In the other order the window
  // would wait for a worker that is itself waiting for the held box.
  w->ButtonStartClick();
  ASSERT_TRUE(WaitFor([&] { return notices.Boxes().size() == 1; })) << StatusLine(*w);
  // The address is kept to show below that the refused starts left this very worker in place and
  // did not replace it.
  TThrdDownload* const worker = w->ThrdDownload.get();
  ASSERT_NE(worker, nullptr);

  w->ButtonStartClick();
  int key = Qt::Key_F;
  // Alt+F takes the same way as the button, so it is refused in the same manner: one beep each
  // makes two.
  w->FormKeyDown(key, Qt::AltModifier);
  EXPECT_EQ(notices.Beeps(), 2u);
  EXPECT_EQ(w->ThrdDownload.get(), worker);
  EXPECT_EQ(notices.Boxes().size(), 1u);

  // Confirming the held box lets the worker finish, and the run ends with the failure it had met.
  notices.Confirm();
  ASSERT_TRUE(WaitFor([&] { return Idle(*w); }));
  EXPECT_EQ(w->pDownloadData->nStatus, stFehler);
}

// Each handler is called once or more, and the log is then cut down to the lines of this window's
// source file and compared as a whole, order included.
TEST_F(WindowTest, HandlersWriteTheirTraceLinesWithFunctionAndLine) {
  NoticeRecorder notices;
  Container container;
  const std::string first = container.Write(dir / "first.fwc");
  auto w = ProgramWindow("LastHexFile=" + first + "\r\nComDevice1=" + dir / "no-such-port" + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return w->nLastStatus.has_value(); }));

  w->ButtonStartClick();
  ASSERT_TRUE(WaitFor([&] { return Idle(*w); }));
  // No run is going on any more, but the handler still has to write its entry and exit lines.
  w->ButtonStopClick();

  QTimer::singleShot(0, [] {
    FormComX->ComboBoxComX->setCurrentIndex(1);
    FormComX->ComboBoxBaud->setCurrentIndex(6);
    FormComX->BitBtnOk->click();
  });
  w->ButtonEditComXClick();

  // The file dialog: first the same file again, then a name without extension, then cancel.
  std::vector<std::string> choices = {first, dir / "neu", ""};
  for (const std::string& choice : choices) {
    // The lambda may refer to the loop variable because the handler below does not return before
    // the dialog has closed.
    QTimer::singleShot(0, [&] {
      QFileDialog* d = w->OpenDialogQuellDatei;
      if (choice.empty()) {
        d->reject();
      } else {
        // What the user types; selectFile() leaves the focused name field alone.
        d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(choice));
        QMetaObject::invokeMethod(d, "accept");  // protected in QFileDialog, a slot all the same
      }
    });
    w->ButtonQuellDateiAendernClick();
  }
  // The typed name had no extension, so the dialog's default suffix was added. The cancelled third
  // round left this choice alone.
  EXPECT_EQ(w->LabelQuellDateiPath->text().toStdString(), dir / "neu.fwc");
  EXPECT_EQ(w->pDownloadData->pQuellDatei->GetPath(), dir / "neu.fwc");

  std::vector<std::string> lines;
  std::string text = ReadFile(log);
  // Cuts the log at each CR LF and steps over the two characters; a remainder without a line end
  // is ignored.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    // A trace line has six fields separated by tabs: the third names the source file, the last
    // three are line number, function and text. Lines of another shape or from another source are
    // dropped.
    if (fields.size() == 6 && fields[2].find("DlgDownload") != std::string::npos)
      lines.push_back(fields[3] + " " + fields[4] + " " + fields[5]);
  }
  // The line numbers are compared exactly, so moving a trace call within the window's source means
  // changing them here. The cancelled dialog is the last pair: entry and exit with no file name
  // between them.
  const std::vector<std::string> expected = {
      "144 TFormDownload::ButtonStartClick --> Entry",
      "145 TFormDownload::ButtonStartClick COM1:38400,n,8,1: closed",
      "152 TFormDownload::ButtonStartClick <-- Exit",
      "158 TFormDownload::ButtonStopClick --> Entry",
      "163 TFormDownload::ButtonStopClick <-- Exit",
      "223 TFormDownload::ButtonEditComXClick --> Entry",
      "231 TFormDownload::ButtonEditComXClick wCOM=2 dwBaud=19200",
      "234 TFormDownload::ButtonEditComXClick <-- Exit",
      "206 TFormDownload::ButtonQuellDateiAendernClick --> Entry",
      "216 TFormDownload::ButtonQuellDateiAendernClick " + first,
      "218 TFormDownload::ButtonQuellDateiAendernClick <-- Exit",
      "206 TFormDownload::ButtonQuellDateiAendernClick --> Entry",
      "216 TFormDownload::ButtonQuellDateiAendernClick " + dir / "neu.fwc",
      "218 TFormDownload::ButtonQuellDateiAendernClick <-- Exit",
      "206 TFormDownload::ButtonQuellDateiAendernClick --> Entry",
      "218 TFormDownload::ButtonQuellDateiAendernClick <-- Exit",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(WindowTest, TheFileDialogProposesTheCurrentContainer) {
  Container container;
  const std::string current = container.Write(dir / "current.fwc");
  auto w = ProgramWindow("LastHexFile=" + current + "\r\n");
  QString title, suffix, directory, proposed;
  QStringList filters;
  // The dialog's properties are collected while it is open and checked after the handler has
  // returned.
  QTimer::singleShot(0, [&] {
    QFileDialog* d = w->OpenDialogQuellDatei;
    title = d->windowTitle();
    suffix = d->defaultSuffix();
    filters = d->nameFilters();
    directory = d->directory().absolutePath();
    // value(0) gives an empty string for an empty list, so a missing proposal fails the comparison
    // below and does not crash the test.
    proposed = d->selectedFiles().value(0);
    d->reject();
  });
  w->ButtonQuellDateiAendernClick();
  EXPECT_EQ(title, QString::fromUtf8("Hex-Quell-Datei wählen"));
  EXPECT_EQ(suffix, "fwc");
  EXPECT_EQ(filters, QStringList({"Hex-Datei (*.fwc)", "alle Dateien (*.*)"}));
  EXPECT_EQ(directory.toStdString(), dir.str());
  EXPECT_EQ(proposed.toStdString(), current);
  // Rejecting the dialog must leave the container as it was.
  EXPECT_EQ(w->pDownloadData->pQuellDatei->GetPath(), current);
}

// The same handlers run as in the trace test, but in the library build, whose log must not mention
// the window.
TEST_F(WindowTest, TheLibraryWindowWritesNoTraceLines) {
  NoticeRecorder notices;
  auto w = LibraryWindow("ComDevice1=" + dir / "no-such-port" + "\r\n");
  w->ButtonStartClick();
  ASSERT_TRUE(WaitFor([&] { return Idle(*w); }));
  QTimer::singleShot(0, [] { FormComX->BitBtnOk->click(); });
  w->ButtonEditComXClick();
  const std::string text = ReadFile(dir / "library.log");
  EXPECT_EQ(text.find("TFormDownload"), std::string::npos);
  // The heading at the very start proves that the log was written, so the missing trace lines are
  // not just the result of a missing file.
  EXPECT_EQ(text.rfind("neu angelegt am: ", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Error boxes through the Qt hook; closing during a run

TEST_F(WindowTest, AFailedRunShowsItsErrorBoxThroughTheQtHookWhileTheTimersRun) {
  // No container is set, yet the expected message is about the port: opening the port comes before
  // the container matters.
  auto w = ProgramWindow("ComDevice1=" + dir / "no-such-port" + "\r\n");
  // Takes the place of the recorder, so a real message box appears. Declared after the window, it
  // is gone before the window is.
  QtNotice notice(w.get());
  int32_t statusWhileOpen = -1;
  bool repaintedWhileOpen = false;
  // Runs while the box is open: it stores a percentage, asks for a repaint and waits for the bar.
  // The bar can move if the window's timers go on inside the box's loop.
  BoxCloser closer([&](QMessageBox*) {
    statusWhileOpen = w->pDownloadData->nStatus;
    w->pDownloadData->dwProzentFirmware = 37;
    w->pDownloadData->fUpdate = true;
    repaintedWhileOpen = WaitFor([&] { return w->ProgressBarFirmware->value() == 37; });
  });
  w->show();
  w->ButtonStart->click();
  ASSERT_TRUE(WaitFor([&] { return closer.closed == 1 && Idle(*w); }));
  EXPECT_EQ(closer.text, "COM1:38400,n,8,1: COM-Port läßt sich nicht öffnen");
  EXPECT_EQ(closer.caption, "Fehler!");
  EXPECT_EQ(closer.icon, QMessageBox::Critical);
  EXPECT_EQ(closer.modality, Qt::ApplicationModal);
  // The status was read before the box was confirmed. It still says started, as the worker sets
  // the failure after its box has been answered.
  EXPECT_EQ(statusWhileOpen, stGestartet) << "the worker waits until the box is confirmed";
  EXPECT_TRUE(repaintedWhileOpen) << "the status tick runs while the box is open";
  EXPECT_EQ(StatusLine(*w), "Download mit Fehler abgebrochen");
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
}

TEST_F(WindowTest, AnErrorBoxShownOnTheWindowThreadComesUpDirectly) {
  auto w = ProgramWindow();
  QtNotice notice(w.get());
  BoxCloser closer;
  // Called on the window's own thread, this returns after the box has been closed, so the count is
  // checked without a wait. Passing the call to the same thread and waiting for it there would
  // hang.
  ShowErrorBox("Die Hex-Datei existiert nicht!", "Fehler!");
  EXPECT_EQ(closer.closed, 1);
  EXPECT_EQ(closer.text, "Die Hex-Datei existiert nicht!");
}

// Closing has to cope with a worker that is still busy, so these tests keep one inside a long
// target reset and end the window in different ways.
class ClosingTest : public WindowTest {
 protected:
  // A run that is inside the target reset (4 s, long enough for a loaded machine to close the
  // window while it lasts) on a port where nobody answers.
  std::unique_ptr<TFormDownload> RunningWindow() {
    const std::string container = Container().Write(dir / "c.fwc");
    port = std::make_unique<SilentPort>(dir / "port");
    // The reset lasts 4000 + 10 + 10 ms, and the first phase is the one the tests close the window
    // in.
    auto w = ProgramWindow("LastHexFile=" + container + "\r\nComDevice1=" + dir / "port" +
                           "\r\ndwTimeRtsH0=4000\r\ndwTimeRtsL=10\r\ndwTimeRtsH1=10\r\n");
    w->show();
    w->ButtonStart->click();
    // The scan is done: the engine is in the reset now, which takes its 4 s.
    EXPECT_TRUE(WaitFor([&] { return w->pDownloadData->dwProzentVorbereiten == 100; }));
    return w;
  }
  // A fixture member, so it is still there while the window, a local of the test, waits for its
  // worker.
  std::unique_ptr<SilentPort> port;
};

TEST_F(ClosingTest, ClosingDuringARunAbortsItAndTheWindowClosesWhenTheRunHasEnded) {
  NoticeRecorder notices;
  auto w = RunningWindow();
  // close() returns false because the window refuses for now. It raises the abort flag at once and
  // closes by itself when the worker has ended.
  EXPECT_FALSE(w->close()) << "the window stays while the worker winds down";
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->pDownloadData->fAbbruch);
  ASSERT_TRUE(WaitFor([&] { return !w->isVisible(); }));
  EXPECT_EQ(w->ThrdDownload, nullptr);
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
  // The run counts as aborted, as it would after a click on Abbruch, and no error box appears.
  EXPECT_EQ(w->pDownloadData->nStatus, stAbgebrochen);
  EXPECT_EQ(StatusLine(*w), "Download abgebrochen") << "the window kept working until the end";
  EXPECT_TRUE(notices.Boxes().empty());
  // Copied before the window is destroyed, as the name belongs to its data; the key is compared
  // after the destruction.
  const std::string container = w->pDownloadData->pQuellDatei->GetPath();
  w.reset();
  EXPECT_EQ(Key("LastHexFile"), container);
}

TEST_F(ClosingTest, ALibraryWindowShownModallyReturnsOnlyAfterTheRunHasEnded) {
  NoticeRecorder notices;
  const std::string container = Container().Write(dir / "c.fwc");
  port = std::make_unique<SilentPort>(dir / "port");
  // The reset lasts 4 s: the close comes well inside it even on a loaded machine.
  auto w = LibraryWindow("ComDevice1=" + dir / "port" + "\r\ndwTimeRtsH0=4000\r\n", container);
  // exec() blocks, so start and close are both queued. The close after 300 ms falls well inside
  // the 4 s reset.
  QTimer::singleShot(0, [&] { w->ButtonStart->click(); });
  QTimer::singleShot(300, [&] { w->close(); });
  w->exec();
  // There is deliberately no wait after exec(): a return while the worker was still running would
  // show up here.
  EXPECT_EQ(w->ThrdDownload, nullptr);
  EXPECT_EQ(w->pDownloadData->nStatus, stAbgebrochen);
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
}

TEST_F(ClosingTest, DeletingTheWindowDuringARunWaitsForTheWorker) {
  NoticeRecorder notices;
  auto w = RunningWindow();
  // Destroying the window skips the close request, so the destructor itself has to end the run and
  // wait for the worker.
  w.reset();  // under AddressSanitizer a worker left running would touch freed data
  EXPECT_EQ(Key("LastHexFile"), dir / "c.fwc");
}

TEST_F(WindowTest, ClosingWhileTheWorkersErrorBoxIsOpenClosesAfterTheUserConfirmed) {
  auto w = ProgramWindow("ComDevice1=" + dir / "no-such-port" + "\r\n");
  QtNotice notice(w.get());
  bool stayedOpen = false;
  // The worker is blocked by its box and the window is asked to close from inside that box's loop.
  // Waiting for the worker there would hang, as the box could then not be confirmed.
  BoxCloser closer([&](QMessageBox*) {
    w->close();  // from inside the box's own loop: must neither block nor close at once
    // Gives the event loop time to carry out a close that came too early, so that the next line
    // would notice it.
    QTest::qWait(100);
    stayedOpen = w->isVisible();
  });
  w->show();
  w->ButtonStart->click();
  ASSERT_TRUE(WaitFor([&] { return closer.closed == 1 && !w->isVisible(); }));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(w->ThrdDownload, nullptr);
  // The run had failed before the window was asked to close, so the status stays a failure and
  // does not turn into an abort.
  EXPECT_EQ(w->pDownloadData->nStatus, stFehler);
}

// A Qt dialog closes on Escape by default; this window must ignore the key, while Ende closes it
// at once when no run is going on.
TEST_F(WindowTest, EscapeDoesNotCloseTheWindow) {
  auto w = ProgramWindow();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
  w->ButtonEnde->click();
  EXPECT_FALSE(w->isVisible());
}

}  // namespace
