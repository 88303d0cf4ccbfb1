// The library's one export: shows the download window modally for a host program.
#include <QApplication>
#include <QThread>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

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

std::string NameOrEmpty(const char* name) { return name ? std::string(name) : std::string(); }

unsigned char ShowDownloadWindow(QWidget* owner, const std::string& sLogFileName,
                                 const std::string& sHexFileName) {
  std::unique_ptr<QApplication> ownApp;
  QCoreApplication* existing = QCoreApplication::instance();
  if (!existing) {
    // Qt aborts the whole process when no display can be reached; the host must survive.
    const std::string noDisplay = NoDisplayReason(g_argc, g_argv);
    if (!noDisplay.empty()) {
      std::fprintf(stderr, "vantrel_dl: DownloadStart: %s\n", noDisplay.c_str());
      return 0;
    }
    ownApp = std::make_unique<QApplication>(g_argc, g_argv);
  } else if (!qobject_cast<QApplication*>(existing) || existing->thread() != QThread::currentThread()) {
    // Widgets need a widget application, and they live on its thread only.
    return 0;
  }
  // Qt's own dialogs in German, for the time of the call; a host that translates Qt's texts
  // itself keeps its own.
  std::unique_ptr<QTranslator> germanQtTexts;
  if (!QtTextsTranslated()) germanQtTexts = InstallQtGermanTexts();

  QtNotice notice;  // outlives the window, whose destructor waits for a running worker
  std::unique_ptr<TFormDownload> window;
  try {
    window = std::make_unique<TFormDownload>(owner, sLogFileName, sHexFileName);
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
    return ShowDownloadWindow(static_cast<QWidget*>(Owner), NameOrEmpty(LogFileName),
                              NameOrEmpty(HexFileName));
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
