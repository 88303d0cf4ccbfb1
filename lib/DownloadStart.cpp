// The library's one export: shows the download window modally for a host program. The rules
// of the call are the window logic's (front/LibraryCall.h); this file gathers the facts.
#include <QApplication>
#include <QThread>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "front/LibraryCall.h"
#include "vantrel/vantrel_dl.h"
#include "ui/DlgDownload.h"
#include "ui/GuiEnvironment.h"
#include "ui/QtNotice.h"

#define VANTREL_EXPORT __attribute__((visibility("default")))

namespace {

// A host without Qt gets an application object for the duration of the call. Qt keeps
// references to argc and argv for the object's lifetime, so they must outlive it.
int g_argc = 1;
char g_arg0[] = "vantrel_dl";
char* g_argv[] = {g_arg0, nullptr};

// The thread on which the library first made its own application object. Qt keeps that
// thread as its main thread for the rest of the process; a window made on another one gets
// no timers and never closes.
std::optional<std::thread::id> g_ownApplicationThread;

// Whether `owner` is one of the host's live widgets; compared by address only, so that a
// pointer to anything else is never used as a widget.
bool IsHostWidget(const void* owner) {
  for (QWidget* widget : QApplication::allWidgets())
    if (static_cast<const void*>(widget) == owner) return true;
  return false;
}

unsigned char ShowDownloadWindow(void* owner, const std::string& sLogFileName, const std::string& sHexFileName) {
  QCoreApplication* existing = QCoreApplication::instance();
  QtLibraryCallFacts facts;
  facts.fApplicationExists = existing != nullptr;
  facts.fApplicationShowsWindows = qobject_cast<QApplication*>(existing) != nullptr;
  facts.fCallerOnApplicationThread = existing && existing->thread() == QThread::currentThread();
  facts.fLibraryMadeOneBefore = g_ownApplicationThread.has_value();
  facts.fCallerOnThatThread = g_ownApplicationThread == std::this_thread::get_id();
  facts.fOwnerGiven = owner != nullptr;
  facts.fOwnerIsHostWindow = owner && facts.fApplicationShowsWindows && facts.fCallerOnApplicationThread &&
                             IsHostWidget(owner);
  // Qt aborts the whole process when no platform can start; the host must survive.
  facts.noDisplayReason = [] { return NoDisplayReason(g_argc, g_argv); };
  const LibraryCallPlan plan = PlanQtLibraryCall(facts);
  if (plan.fRefuse) {
    std::fprintf(stderr, "%s\n", plan.sRefusal.c_str());
    return 0;
  }

  std::unique_ptr<QApplication> ownApp;
  if (plan.fMakeApplication) {
    ownApp = std::make_unique<QApplication>(g_argc, g_argv);
    g_ownApplicationThread = std::this_thread::get_id();
  }
  // Qt's own German texts application-wide only in the library's own application: in a
  // host's, every widget would be told twice per call that its language changed.
  std::unique_ptr<QTranslator> germanQtTexts;
  if (plan.fInstallToolkitTexts) germanQtTexts = InstallQtGermanTexts();

  QtNotice notice;  // outlives the window, whose destructor waits for a running worker
  std::unique_ptr<TFormDownload> window;
  try {
    QWidget* parent = plan.fUseOwner ? static_cast<QWidget*>(owner) : nullptr;
    window = std::make_unique<TFormDownload>(parent, sLogFileName, sHexFileName);
  } catch (...) {
    return 0;  // the window could not be made; the export's promise is 0, never a throw
  }
  notice.SetOwner(window.get());
  FormDownload = window.get();
  window->exec();
  window.reset();  // stores the settings
  FormDownload = nullptr;
  return 1;
}

}  // namespace

extern "C" VANTREL_EXPORT unsigned char DownloadStart(void* Owner, const char* LogFileName,
                                                      const char* HexFileName) {
  try {
    return ShowDownloadWindow(Owner, LibraryName(LogFileName), LibraryName(HexFileName));
  } catch (...) {
    return 0;  // nothing may unwind into a host that may not even be C++
  }
}

// The original export's name. A leading underscore and a capital are reserved in C++, so the
// function carries another name in the source and takes this one only in the symbol table.
extern "C" VANTREL_EXPORT unsigned char DownloadStartUnderscored(void* Owner, const char* LogFileName,
                                                                 const char* HexFileName)
    __asm__("_DownloadStart");
extern "C" unsigned char DownloadStartUnderscored(void* Owner, const char* LogFileName,
                                                  const char* HexFileName) {
  return DownloadStart(Owner, LogFileName, HexFileName);
}
