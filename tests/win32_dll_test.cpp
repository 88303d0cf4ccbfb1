// vantrel_dl.dll under wine, loaded as a host loads it: its two exports, calls in a row,
// a call from a second thread, null names, the host's window as owner, and the store in
// %APPDATA%\Vantrel. A closer thread ends each window with Ende, as a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/resource.h"
#include "win32_driver.h"

namespace {

using DownloadStartFn = unsigned char (*)(void*, const char*, const char*);

std::wstring LibraryPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  dir = dir.substr(0, dir.find_last_of(L"\\/"));
  return dir + L"\\..\\lib\\vantrel_dl.dll";
}

struct Seen {
  bool fWindow = false;
  HWND owner = nullptr;
  std::wstring caption, status;
  bool fComDebugShown = true;
};

// Waits for the window, notes what it shows, then presses Ende.
std::thread Closer(Seen& seen) {
  return std::thread([&seen] {
    HWND hwnd = WaitForOwnWindow(L"Vantrel - Download", 20000);
    if (!hwnd) return;
    seen.fWindow = true;
    WaitFor([&] { return !TextOf(GetDlgItem(hwnd, IDC_STATUSBAR)).empty(); }, 5000);
    seen.owner = GetWindow(hwnd, GW_OWNER);
    seen.caption = TextOf(hwnd);
    seen.status = TextOf(GetDlgItem(hwnd, IDC_STATUSBAR));
    seen.fComDebugShown = IsWindowVisible(GetDlgItem(hwnd, IDC_COMDEBUG));
    PostMessageW(GetDlgItem(hwnd, IDC_ENDE), BM_CLICK, 0, 0);
  });
}

class Win32LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appData_ = L"C:\\vantrel-dll-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(appData_.c_str(), nullptr);
    SetEnvironmentVariableW(L"APPDATA", appData_.c_str());
    library_ = LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(library_, nullptr) << "cannot load vantrel_dl.dll, error " << GetLastError();
    start_ = reinterpret_cast<DownloadStartFn>(reinterpret_cast<void*>(GetProcAddress(library_, "DownloadStart")));
    ASSERT_NE(start_, nullptr);
  }
  void TearDown() override {
    if (library_) FreeLibrary(library_);
  }

  unsigned char CallAndClose(void* owner, const char* log, const char* hex, Seen& seen) {
    std::thread closer = Closer(seen);
    const unsigned char result = start_(owner, log, hex);
    closer.join();
    return result;
  }

  std::wstring appData_;
  HMODULE library_ = nullptr;
  DownloadStartFn start_ = nullptr;
};

TEST_F(Win32LibraryTest, BothNamesLeadToTheOneCall) {
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library_, "_DownloadStart")), reinterpret_cast<void*>(start_));
}

TEST_F(Win32LibraryTest, TwoCallsInARowWithNullNamesEachShowAFreshWindowAndReturnOne) {
  for (int call = 0; call < 2; ++call) {
    Seen seen;
    EXPECT_EQ(CallAndClose(nullptr, nullptr, nullptr, seen), 1) << "call " << call;
    EXPECT_TRUE(seen.fWindow) << "call " << call;
    EXPECT_EQ(seen.caption, L"Vantrel - Download");  // the library shows no version
    EXPECT_FALSE(seen.status.empty());
    EXPECT_FALSE(seen.fComDebugShown);
    EXPECT_EQ(seen.owner, nullptr);
  }
  // The library keeps its settings in the user's store.
  std::ifstream store("C:\\vantrel-dll-" + std::to_string(GetCurrentProcessId()) + "\\Vantrel\\profile.ini");
  std::stringstream text;
  text << store.rdbuf();
  EXPECT_NE(text.str().find("ShowComDebugButton=0"), std::string::npos) << text.str();
}

TEST_F(Win32LibraryTest, ACallFromASecondThreadShowsItsWindowThereAndReturns) {
  Seen seen;
  unsigned char result = 0;
  std::thread closer = Closer(seen);
  std::thread host([&] { result = start_(nullptr, nullptr, nullptr); });
  host.join();
  closer.join();
  EXPECT_TRUE(seen.fWindow);
  EXPECT_EQ(result, 1);
}

TEST_F(Win32LibraryTest, TheHostsWindowOwnsItAndAHandleOfNoWindowIsIgnored) {
  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  Seen seen;
  EXPECT_EQ(CallAndClose(host, "", "", seen), 1);
  EXPECT_EQ(seen.owner, host);

  Seen stale;
  EXPECT_EQ(CallAndClose(reinterpret_cast<void*>(static_cast<uintptr_t>(0x7ffe1234)), nullptr, nullptr, stale), 1);
  EXPECT_TRUE(stale.fWindow);
  EXPECT_EQ(stale.owner, nullptr);
  DestroyWindow(host);
}

}  // namespace

namespace {

// A string of the version resource as Explorer's properties show it (the first translation).
std::wstring VersionText(const std::wstring& file, const wchar_t* name) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return L"<no version resource>";
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"<unreadable>";
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(Translation))
    return L"<no translation>";
  wchar_t path[128];
  swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, name);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length)) return L"<missing>";
  return value;
}

TEST(Win32VersionResource, TheProgramAndTheLibraryCarryTheirVersionTexts) {
  const std::wstring dll = LibraryPath();
  const std::wstring exe = dll.substr(0, dll.rfind(L"\\lib\\")) + L"\\app\\Vantrel2.exe";
  for (const std::wstring& file : {exe, dll}) {
    EXPECT_EQ(VersionText(file, L"FileDescription"), L"Firmware-Download \u00fcber RS-232");
    EXPECT_EQ(VersionText(file, L"ProductName"), L"Vantrel");
    EXPECT_EQ(VersionText(file, L"FileVersion").rfind(L"2.", 0), 0u) << VersionText(file, L"FileVersion").size();
  }
  EXPECT_EQ(VersionText(exe, L"OriginalFilename"), L"Vantrel2.exe");
  EXPECT_EQ(VersionText(dll, L"OriginalFilename"), L"vantrel_dl.dll");
}

}  // namespace
