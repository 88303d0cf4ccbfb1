// vantrel_dl.dll under wine, loaded as a host loads it: its exports, calls in a row, a call
// from a second thread, null names, names in the host's ANSI code page and in UTF-16, the
// host's floating-point control words, owners of this and of another thread, and the store
// in %APPDATA%\Vantrel. A closer thread ends each window with Ende, as a user would. The test
// program has no UTF-8 manifest: it runs in the code page a host runs in (1252 here).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/resource.h"
#include "win32_driver.h"

namespace {

using DownloadStartFn = unsigned char (*)(void*, const char*, const char*);
using DownloadStartWFn = unsigned char (*)(void*, const wchar_t*, const wchar_t*);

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
  std::wstring caption, status, container;
  bool fComDebugShown = true;
};

// Waits for the window (on `thread`, or on any thread of this process), notes what it
// shows, then presses Ende.
std::thread Closer(Seen& seen, DWORD thread = 0) {
  return std::thread([&seen, thread] {
    HWND hwnd = WaitForOwnWindow(L"Vantrel - Download", 20000, thread);
    if (!hwnd) return;
    seen.fWindow = true;
    WaitFor([&] { return !TextOf(GetDlgItem(hwnd, IDC_STATUSBAR)).empty(); }, 5000);
    seen.owner = GetWindow(hwnd, GW_OWNER);
    seen.caption = TextOf(hwnd);
    seen.status = TextOf(GetDlgItem(hwnd, IDC_STATUSBAR));
    seen.container = TextOf(GetDlgItem(hwnd, IDC_LABEL_QUELLDATEIPATH));
    seen.fComDebugShown = IsWindowVisible(GetDlgItem(hwnd, IDC_COMDEBUG));
    PostMessageW(GetDlgItem(hwnd, IDC_ENDE), BM_CLICK, 0, 0);
  });
}

class Win32LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh store for each test: the library's settings of one test never reach the next.
    static int test = 0;
    appData_ = L"C:\\vantrel-dll-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++test);
    CreateDirectoryW(appData_.c_str(), nullptr);
    SetEnvironmentVariableW(L"APPDATA", appData_.c_str());
    library_ = LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(library_, nullptr) << "cannot load vantrel_dl.dll, error " << GetLastError();
    start_ = reinterpret_cast<DownloadStartFn>(reinterpret_cast<void*>(GetProcAddress(library_, "DownloadStart")));
    ASSERT_NE(start_, nullptr);
    startW_ = reinterpret_cast<DownloadStartWFn>(reinterpret_cast<void*>(GetProcAddress(library_, "DownloadStartW")));
    ASSERT_NE(startW_, nullptr);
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

  // The library's settings file as text.
  std::string StoreText() const {
    std::ifstream store((appData_ + L"\\Vantrel\\profile.ini").c_str());
    std::stringstream text;
    text << store.rdbuf();
    return text.str();
  }

  std::wstring appData_;
  HMODULE library_ = nullptr;
  DownloadStartFn start_ = nullptr;
  DownloadStartWFn startW_ = nullptr;
};

bool FileExists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string InCodePage(const std::wstring& text, UINT codePage) {
  const int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

TEST_F(Win32LibraryTest, BothNamesLeadToTheOneCallAndTheWideCallIsAnother) {
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library_, "_DownloadStart")), reinterpret_cast<void*>(start_));
  EXPECT_NE(reinterpret_cast<void*>(startW_), reinterpret_cast<void*>(start_));
}

TEST_F(Win32LibraryTest, ANameInTheHostsCodePageReachesTheLogAndTheWindow) {
  ASSERT_EQ(GetACP(), 1252u) << "the host's code page; run wine with a locale of code page 1252";
  const std::wstring log = appData_ + L"\\Prüfprotokoll Jürgen.log";
  const std::wstring hex = appData_ + L"\\Firmware für Prüfstand.fwc";
  const std::string logAnsi = InCodePage(log, 1252), hexAnsi = InCodePage(hex, 1252);
  ASSERT_NE(logAnsi.find('\xFC'), std::string::npos);  // "ü" as the host holds it: one byte
  Seen seen;
  EXPECT_EQ(CallAndClose(nullptr, logAnsi.c_str(), hexAnsi.c_str(), seen), 1);
  EXPECT_EQ(seen.container, hex);
  EXPECT_TRUE(FileExists(log)) << "the library's log under the host's name";
}

TEST_F(Win32LibraryTest, DownloadStartWTakesANameOutsideTheCodePage) {
  const std::wstring log = appData_ + L"\\Журнал \u2603.log";
  const std::wstring hex = appData_ + L"\\Прошивка \u03a9.fwc";
  Seen seen;
  std::thread closer = Closer(seen);
  EXPECT_EQ(startW_(nullptr, log.c_str(), hex.c_str()), 1);
  closer.join();
  EXPECT_EQ(seen.container, hex);
  EXPECT_TRUE(FileExists(log));
  Seen nulls;
  closer = Closer(nulls);
  EXPECT_EQ(startW_(nullptr, nullptr, nullptr), 1);
  closer.join();
  EXPECT_TRUE(nulls.fWindow);
}

uint16_t X87ControlWord() {
  uint16_t cw = 0;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
uint32_t Mxcsr() {
  uint32_t m = 0;
  asm volatile("stmxcsr %0" : "=m"(m));
  return m;
}

// The control words seen by a message hook on the calling thread, that is inside the call.
uint16_t g_x87Inside = 0;
uint32_t g_sseInside = 0;
LRESULT CALLBACK NoteControlWords(int code, WPARAM wParam, LPARAM lParam) {
  g_x87Inside = X87ControlWord();
  g_sseInside = Mxcsr();
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(Win32LibraryTest, TheHostsUnmaskedFloatingPointExceptionsAreMaskedForTheCallAndItsOwnAgainAfter) {
  // As the original's hosts run: invalid operation, division by zero and overflow unmasked.
  const uint16_t x87Before = X87ControlWord(), x87Host = static_cast<uint16_t>(x87Before & ~0x000D);
  const uint32_t sseBefore = Mxcsr(), sseHost = sseBefore & ~0x0680u;
  Seen seen;
  std::thread closer = Closer(seen);
  asm volatile("fnclex; fldcw %0" : : "m"(x87Host));
  asm volatile("ldmxcsr %0" : : "m"(sseHost));
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, NoteControlWords, nullptr, GetCurrentThreadId());
  const unsigned char result = start_(nullptr, nullptr, nullptr);
  UnhookWindowsHookEx(hook);
  const uint16_t x87After = X87ControlWord();
  const uint32_t sseAfter = Mxcsr();
  asm volatile("fnclex; fldcw %0" : : "m"(x87Before));
  asm volatile("ldmxcsr %0" : : "m"(sseBefore));
  closer.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(seen.fWindow);
  EXPECT_EQ(g_x87Inside & 0x3F, 0x3F) << "x87 exceptions inside the call: " << std::hex << g_x87Inside;
  EXPECT_EQ(g_sseInside & 0x1F80u, 0x1F80u) << "SSE exceptions inside the call: " << std::hex << g_sseInside;
  EXPECT_EQ(x87After, x87Host);
  EXPECT_EQ(sseAfter & 0xFFC0u, sseHost & 0xFFC0u);  // the control bits; the flags are sticky
}

TEST_F(Win32LibraryTest, AnOwnerOfAnotherThreadThatPumpsNoMessagesIsNotWaitedFor) {
  // The host's window lives on a thread that waits for the call to end, as a host's main
  // thread does when it runs the call on a worker.
  HWND owner = nullptr;
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr), done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread hostMain([&] {
    owner = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    SetEvent(made);
    WaitForSingleObject(done, 60000);
    DestroyWindow(owner);
  });
  WaitForSingleObject(made, 10000);
  ASSERT_NE(owner, nullptr);
  Seen seen;
  const auto begin = GetTickCount64();
  // The closer looks only at this thread's windows: asking the host's window for its text
  // would wait on the thread that pumps nothing.
  std::thread closer = Closer(seen, GetCurrentThreadId());
  const unsigned char result = start_(owner, nullptr, nullptr);
  const auto took = GetTickCount64() - begin;
  closer.join();
  EXPECT_EQ(result, 1);
  SetEvent(done);
  hostMain.join();
  CloseHandle(made);
  CloseHandle(done);
  EXPECT_TRUE(seen.fWindow);
  EXPECT_EQ(seen.owner, nullptr);
  EXPECT_LT(took, 5000u) << "the call waited on the owner's thread";
}

// The section of the original library's settings in WIN.INI, for the time of a test.
class OldProfileSection {
 public:
  OldProfileSection() { WriteProfileStringW(kSection, nullptr, nullptr); }
  ~OldProfileSection() { WriteProfileStringW(kSection, nullptr, nullptr); }
  void Put(const wchar_t* key, const wchar_t* value) { WriteProfileStringW(kSection, key, value); }
  std::wstring Keys() const {
    wchar_t buffer[4096] = {0};
    const DWORD n = GetProfileStringW(kSection, nullptr, L"", buffer, 4096);
    std::wstring keys(buffer, n);
    for (wchar_t& c : keys)
      if (c == L'\0') c = L',';
    return keys;
  }
  static constexpr const wchar_t* kSection = L"win32_dll_test";  // the host's base name
};

TEST_F(Win32LibraryTest, AHostsSettingsInTheSystemProfileCarryOverOnceAndStayUntouched) {
  OldProfileSection old;
  old.Put(L"ShowComDebugButton", L"1");
  old.Put(L"Baud", L"57600");
  old.Put(L"dwTimeRtsL", L"120");
  const std::wstring keysBefore = old.Keys();
  Seen seen;
  EXPECT_EQ(CallAndClose(nullptr, nullptr, nullptr, seen), 1);
  EXPECT_TRUE(seen.fComDebugShown);
  const std::string text = StoreText();
  EXPECT_NE(text.find("Baud=57600"), std::string::npos) << text;
  EXPECT_NE(text.find("dwTimeRtsL=120"), std::string::npos) << text;
  EXPECT_EQ(old.Keys(), keysBefore) << "the system's profile is only read";

  // From now on the library's own section holds: a change in the old profile is not taken.
  old.Put(L"ShowComDebugButton", L"0");
  Seen again;
  EXPECT_EQ(CallAndClose(nullptr, nullptr, nullptr, again), 1);
  EXPECT_TRUE(again.fComDebugShown);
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
  EXPECT_NE(StoreText().find("ShowComDebugButton=0"), std::string::npos) << StoreText();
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
