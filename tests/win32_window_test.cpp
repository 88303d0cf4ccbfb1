// The download window's Win32 face under wine: made from its resource script, driven from a
// second thread through the message queue (clicks, keys through the dialog manager, the close
// box), its controls' texts and places read back. The downloads against the simulator run
// when scripts/test-windows.sh names the mapped COM ports of simulators it has started.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/DownloadWindow.h"
#include "ui/win32/Layout.h"
#include "ui/win32/Wide.h"
#include "ui/win32/resource.h"
#include "win32_driver.h"

namespace {

HINSTANCE Resources() { return GetModuleHandleW(nullptr); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program build's section is named after the executable.
std::string Section() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  name = name.substr(name.find_last_of(L"\\/") + 1);
  return Utf8(name.substr(0, name.rfind(L'.')));
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string("C:\\vantrel-window-") + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryW(Wide(dir_).c_str(), nullptr);
    ini_ = dir_ + "\\Vantrel2.ini";
    // The log goes to the current folder, the test's own.
  }

  void WriteIni(const std::string& keys) {
    std::ofstream(ini_, std::ios::binary) << "[" << Section() << "]\r\n" << keys;
  }

  // Shows the window on this thread and runs `drive` on a second one; the window is closed
  // afterwards whatever `drive` did. Returns the failures `drive` noted.
  void Run(const std::function<void(HWND)>& drive) {
    Win32DownloadWindow window(Resources(), [this] {
      ProgramSetup setup;
      setup.sIniFile = ini_;
      return std::make_unique<TDownloadData>(setup);
    });
    std::thread driver([&] {
      HWND hwnd = WaitForOwnWindow(L"Vantrel - Download", 20000);
      if (!hwnd) {
        Fail("the window did not appear");
        return;
      }
      // The first status tick fills the status line.
      if (!WaitFor([&] { return !TextOf(GetDlgItem(hwnd, IDC_STATUSBAR)).empty(); }, 5000))
        Fail("no status line after the first tick");
      drive(hwnd);
      if (IsWindow(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
    result_ = window.RunModal(nullptr);
    driver.join();
    for (const std::string& f : failures_) ADD_FAILURE() << f;
  }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(what);
  }
  void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
  }
  void CheckText(HWND control, const wchar_t* expected, const std::string& what) {
    const std::wstring got = TextOf(control);
    if (got != expected) Fail(what + ": \"" + Utf8(got) + "\", expected \"" + Utf8(expected) + "\"");
  }
  bool WaitForStatus(HWND hwnd, const wchar_t* status, int ms) {
    return WaitFor([&] { return TextOf(GetDlgItem(hwnd, IDC_STATUSBAR)) == status; }, ms);
  }

  std::string dir_, ini_;
  INT_PTR result_ = 0;
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

RECT ClientRectOf(HWND control, HWND dialog) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(Win32WindowTest, ControlsStandAtTheFormsPlacesWithItsTexts) {
  WriteIni("");
  Run([&](HWND hwnd) {
    RECT client;
    GetClientRect(hwnd, &client);
    Check(client.right == kWindowWidth && client.bottom == kWindowHeight,
          "client area " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
    for (const ControlPlace& p : DownloadWindowPlaces()) {
      HWND control = GetDlgItem(hwnd, p.nId);
      if (!control) {
        Fail(std::string("no control ") + p.sName);
        continue;
      }
      const RECT r = ClientRectOf(control, hwnd);
      const bool placeOk = r.left == p.x && r.top == p.y &&
                           (p.w == 0 || (r.right - r.left == p.w && r.bottom - r.top == p.h));
      Check(placeOk, std::string(p.sName) + " at " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    }
    const std::pair<int, const wchar_t*> texts[] = {
        {IDC_START, L"&Start"},           {IDC_STOP, L"&Abbruch"},
        {IDC_ENDE, L"&Ende"},             {IDC_QUELLDATEI_AENDERN, L"&ändern"},
        {IDC_EDIT_COMX, L"ä&ndern"},      {IDC_GB_QUELLDATEI, L"Quell-Datei"},
        {IDC_GB_COMX, L"COM"},            {IDC_GB_INFO, L"Information"},
        {IDC_LABEL_PFAD, L"Pfad"},        {IDC_LABEL_COMX, L""},
        {IDC_LABEL_VORBEREITEN, L"Vorbereiten"}, {IDC_LABEL_PRELOADER, L"Pre-Loader"},
        {IDC_LABEL_FLASHLOADER, L"Flash-Loader"}, {IDC_LABEL_FIRMWARE, L"Firmware"},
        {IDC_LABEL_PROTOKOLL, L"keine Verbindung"},
        {IDC_STATUSBAR, L"keine Hex-Datei"},  // no container used before
        {IDC_LABEL_INFOCOMX, L"COM1:38400,n,8,1: closed"}};
    for (const auto& [id, text] : texts) CheckText(GetDlgItem(hwnd, id), text, "control " + std::to_string(id));
    Check(TextOf(hwnd).rfind(L"Vantrel - Download  [", 0) == 0, "caption " + Utf8(TextOf(hwnd)));
    Check(!IsWindowVisible(GetDlgItem(hwnd, IDC_COMDEBUG)), "the program has no ComDebug button");
    Check(!IsWindowEnabled(GetDlgItem(hwnd, IDC_STOP)) && IsWindowEnabled(GetDlgItem(hwnd, IDC_START)),
          "idle: Start on, Abbruch off");
    // The resource script's order is the dialog manager's tab order: the form table's.
    std::vector<int> order;
    for (HWND h = GetWindow(GetDlgItem(hwnd, IDC_START), GW_HWNDFIRST); h; h = GetWindow(h, GW_HWNDNEXT))
      if (GetWindowLongPtrW(h, GWL_STYLE) & WS_TABSTOP) order.push_back(GetDlgCtrlID(h));
    std::vector<int> expected;
    for (FormControl c : TabOrder(DownloadFormControls())) expected.push_back(ResourceId(c));
    Check(order == expected, "tab order");
    // "keine Verbindung" whole, inside its panel, whatever the font.
    const RECT link = ClientRectOf(GetDlgItem(hwnd, IDC_LABEL_PROTOKOLL), hwnd);
    const RECT panel = ClientRectOf(GetDlgItem(hwnd, IDC_PANEL_COMX), hwnd);
    Check(link.right <= panel.right && link.right - link.left > 0, "the link label fits its panel");
    Check(FocusOf(hwnd) == GetDlgItem(hwnd, IDC_START), "the focus starts on Start");
    // The bars are comctl32 progress bars from 0 to 100.
    PBRANGE range{};
    SendMessageW(GetDlgItem(hwnd, IDC_BAR_FIRMWARE), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    Check(range.iLow == 0 && range.iHigh == 100, "bar range");
    SendMessageW(GetDlgItem(hwnd, IDC_ENDE), BM_CLICK, 0, 0);
    Check(WaitFor([&] { return !IsWindow(hwnd); }, 5000), "Ende closes the window");
  });
  EXPECT_EQ(result_, IDOK);
}

TEST_F(Win32WindowTest, EscapeClosesNothingAndThePortDialogTakesEnterAsItsFocusSays) {
  WriteIni("");
  Run([&](HWND hwnd) {
    PressKey(FocusOf(hwnd), VK_ESCAPE);
    Sleep(300);
    Check(IsWindowVisible(hwnd), "Esc closed the window");

    // Alt+N opens the port dialog; its focus starts on Abbruch, where Enter aborts.
    PressKey(FocusOf(hwnd), 'N', true, L'n');
    HWND dialog = WaitForOwnWindow(L"Schnittstelle", 5000);
    if (!dialog) return Fail("Alt+N opened no port dialog");
    HWND ports = GetDlgItem(dialog, IDC_COMBO_COM), rates = GetDlgItem(dialog, IDC_COMBO_BAUD);
    Check(SendMessageW(ports, CB_GETCOUNT, 0, 0) == 4 && SendMessageW(ports, CB_GETCURSEL, 0, 0) == 0,
          "COM1 to COM4, COM1 selected");
    Check(SendMessageW(rates, CB_GETCOUNT, 0, 0) == 10 && TextOf(rates) == L"38400", "ten rates, 38400");
    CheckText(GetDlgItem(dialog, IDOK), L"Ok", "OK");
    CheckText(GetDlgItem(dialog, IDCANCEL), L"Abbruch", "Abbruch");
    Check(!(GetWindowLongPtrW(dialog, GWL_STYLE) & WS_SYSMENU), "no close box");
    RECT client;
    GetClientRect(dialog, &client);
    Check(client.right == kPortDialogWidth && client.bottom == kPortDialogHeight, "port dialog 207x114");
    Check(FocusOf(dialog) == GetDlgItem(dialog, IDCANCEL), "the focus starts on Abbruch");
    PressKey(FocusOf(dialog), VK_RETURN);
    Check(WaitFor([&] { return !IsWindow(dialog); }, 5000), "Enter on Abbruch closes the dialog");
    Check(ReadFile(ini_).find("\nComX=") == std::string::npos, "Enter on Abbruch wrote ComX");

    // Again; typed 57600 into the rate box, Tab to OK, Enter: OK takes the typed rate.
    PressKey(FocusOf(hwnd), 'N', true, L'n');
    dialog = WaitForOwnWindow(L"Schnittstelle", 5000);
    if (!dialog) return Fail("the port dialog did not open again");
    SendMessageW(GetDlgItem(dialog, IDC_COMBO_BAUD), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"57600"));
    PressKey(FocusOf(dialog), VK_TAB);
    Check(WaitFor([&] { return FocusOf(dialog) == GetDlgItem(dialog, IDOK); }, 3000), "Tab moves to OK");
    PressKey(FocusOf(dialog), VK_RETURN);
    Check(WaitFor([&] { return !IsWindow(dialog); }, 5000), "Enter on OK closes the dialog");
    const std::string ini = ReadFile(ini_);
    Check(ini.find("\nComX=1\r\n") != std::string::npos && ini.find("Baud=57600\r\n") != std::string::npos &&
              ini.find("ItemBaud=7\r\n") != std::string::npos,
          "OK wrote ComX, the typed Baud and the list's ItemBaud:\n" + ini);
    CheckText(GetDlgItem(hwnd, IDC_LABEL_INFOCOMX), L"COM1:57600,n,8,1: closed", "port label after OK");
  });
}

// A port that cannot be opened: the worker's error box is owned by the window and holds the
// worker until confirmed; Enter and Alt+F start, the status line follows.
TEST_F(Win32WindowTest, EnterAndAltFStartAndTheWorkersErrorBoxWaitsForTheUser) {
  std::ofstream(dir_ + "\\a.fwc") << "x\n";
  // COM11 leads to /dev/null in the test prefix: no serial port, refused.
  WriteIni("ComX=11\r\nLastHexFile=" + dir_ + "\\a.fwc\r\n");
  Run([&](HWND hwnd) {
    for (int round = 0; round < 2; ++round) {
      if (round == 0) {
        PressKey(FocusOf(hwnd), VK_RETURN);
      } else {
        PressKey(FocusOf(hwnd), 'F', true);
      }
      HWND box = WaitForOwnWindow(L"Fehler!", 10000);
      if (!box) return Fail("no error box after round " + std::to_string(round));
      Check(GetWindow(box, GW_OWNER) == hwnd, "the box is owned by the window");
      Sleep(200);  // the worker waits for the box: the run has not ended
      CheckText(GetDlgItem(hwnd, IDC_STATUSBAR), L"Download gestartet", "while the box is open");
      Check(!IsWindowEnabled(GetDlgItem(hwnd, IDC_ENDE)), "Ende is off during the run");
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      Check(WaitForStatus(hwnd, L"Download mit Fehler abgebrochen", 10000),
            "status after the box: " + Utf8(TextOf(GetDlgItem(hwnd, IDC_STATUSBAR))));
      Check(WaitFor([&] { return IsWindowEnabled(GetDlgItem(hwnd, IDC_START)); }, 2000), "Start on again");
      Check(!TextOf(GetDlgItem(hwnd, IDC_FEHLERGRUND)).empty(), "the reason is shown");
    }
    PressKey(FocusOf(hwnd), 'E', true, L'e');  // Alt+E: Ende
    Check(WaitFor([&] { return !IsWindow(hwnd); }, 5000), "Alt+E closes the window");
  });
}

// Alt+Ä opens the file dialog with the form's title and filter; the chosen file is shown.
TEST_F(Win32WindowTest, AltUmlautChoosesTheContainerWithTheFileDialog) {
  WriteIni("");
  const std::string chosen = dir_ + "\\Gerät 2.fwc";
  std::ofstream(Wide(chosen).c_str()) << "x\n";
  Run([&](HWND hwnd) {
    PressKey(FocusOf(hwnd), VK_OEM_7, true, L'ä');
    HWND dialog = WaitForOwnWindow(L"Hex-Quell-Datei wählen", 10000);
    if (!dialog) return Fail("Alt+Ä opened no file dialog");
    HWND edit = nullptr;
    WaitFor([&] {
      edit = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
      if (!edit) {
        HWND combo = FindWindowExW(dialog, nullptr, L"ComboBoxEx32", nullptr);
        if (!combo) combo = FindWindowExW(dialog, nullptr, L"ComboBox", nullptr);
        if (combo) edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
        if (!edit && combo) edit = FindWindowExW(FindWindowExW(combo, nullptr, L"ComboBox", nullptr), nullptr, L"Edit", nullptr);
      }
      return edit != nullptr;
    }, 5000);
    if (!edit) return Fail("no file name field");
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(chosen).c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    Check(WaitFor([&] { return !IsWindow(dialog); }, 5000), "the file dialog closed");
    Check(WaitFor([&] { return TextOf(GetDlgItem(hwnd, IDC_LABEL_QUELLDATEIPATH)) == Wide(chosen); }, 3000),
          "path label: " + Utf8(TextOf(GetDlgItem(hwnd, IDC_LABEL_QUELLDATEIPATH))));
    SendMessageW(GetDlgItem(hwnd, IDC_ENDE), BM_CLICK, 0, 0);
  });
  // The chosen container is stored when the window goes.
  EXPECT_NE(ReadFile(ini_).find("Ger\xC3\xA4t 2.fwc"), std::string::npos) << ReadFile(ini_);
}

// The simulator's port, as scripts/test-windows.sh mapped it, and its container.
const char* SimPort(const char* variable) {
  const char* port = std::getenv(variable);
  return port && *port ? port : nullptr;
}

TEST_F(Win32WindowTest, AWholeDownloadAgainstTheSimulator) {
  const char* port = SimPort("VANTREL_TEST_COM");
  const char* fwc = std::getenv("VANTREL_TEST_FWC");
  if (!port || !fwc) GTEST_SKIP() << "needs VANTREL_TEST_COM and VANTREL_TEST_FWC (scripts/test-windows.sh)";
  WriteIni(std::string("ComX=") + (port + 3) + "\r\nLastHexFile=" + fwc + "\r\n");
  Run([&](HWND hwnd) {
    CheckText(GetDlgItem(hwnd, IDC_STATUSBAR), L"Download bereit zum Start", "before the run");
    SendMessageW(GetDlgItem(hwnd, IDC_START), BM_CLICK, 0, 0);
    Check(WaitForStatus(hwnd, L"Download beendet", 120000),
          "status: " + Utf8(TextOf(GetDlgItem(hwnd, IDC_STATUSBAR))) + " / " +
              Utf8(TextOf(GetDlgItem(hwnd, IDC_FEHLERGRUND))));
    for (int id : {IDC_BAR_VORBEREITEN, IDC_BAR_PRELOADER, IDC_BAR_FLASHLOADER, IDC_BAR_FIRMWARE})
      Check(WaitFor([&] { return SendMessageW(GetDlgItem(hwnd, id), PBM_GETPOS, 0, 0) == 100; }, 2000),
            "bar " + std::to_string(id) + " at " + std::to_string(SendMessageW(GetDlgItem(hwnd, id), PBM_GETPOS, 0, 0)));
    Check(!TextOf(GetDlgItem(hwnd, IDC_INFO_FIRMWARE)).empty(), "the firmware's address range is shown");
    SendMessageW(GetDlgItem(hwnd, IDC_ENDE), BM_CLICK, 0, 0);
  });
}

// The close box during a run: the run is stopped, the window stays and says so, and closes
// by itself once the run has ended.
TEST_F(Win32WindowTest, TheCloseBoxDuringARunStopsItAndClosesAfterwards) {
  const char* port = SimPort("VANTREL_TEST_SLOW_COM");
  const char* fwc = std::getenv("VANTREL_TEST_FWC");
  if (!port || !fwc) GTEST_SKIP() << "needs VANTREL_TEST_SLOW_COM and VANTREL_TEST_FWC (scripts/test-windows.sh)";
  WriteIni(std::string("ComX=") + (port + 3) + "\r\nLastHexFile=" + fwc + "\r\n");
  bool closedItself = false;
  Run([&](HWND hwnd) {
    PressKey(FocusOf(hwnd), VK_RETURN);
    // The simulator erases for several seconds: the pre-loader bar is full by then.
    Check(WaitFor([&] { return SendMessageW(GetDlgItem(hwnd, IDC_BAR_PRELOADER), PBM_GETPOS, 0, 0) == 100; }, 60000),
          "the run reached the erase");
    PressKey(FocusOf(hwnd), VK_RETURN);  // a second Enter never stops the run
    Sleep(300);
    CheckText(GetDlgItem(hwnd, IDC_STATUSBAR), L"Download gestartet", "after a second Enter");
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    Check(WaitFor([&] { return TextOf(GetDlgItem(hwnd, IDC_STATUSBAR)).rfind(L"Download wird abgebrochen", 0) == 0; }, 3000),
          "status while stopping: " + Utf8(TextOf(GetDlgItem(hwnd, IDC_STATUSBAR))));
    Check(IsWindow(hwnd), "the window stays while the run stops");
    closedItself = WaitFor([&] { return !IsWindow(hwnd); }, 60000);
  });
  EXPECT_TRUE(closedItself) << "the window did not close after the run ended";
}

}  // namespace
