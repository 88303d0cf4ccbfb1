// The program Vantrel2: the download window as its main window.
#include <QApplication>
#include <QMessageBox>
#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "ui/DlgDownload.h"
#include "ui/GuiEnvironment.h"
#include "ui/QtNotice.h"

int main(int argc, char* argv[]) {
  // The log writes dates and times the way the user's locale does.
  std::setlocale(LC_TIME, "");
  try {
    // Without a display Qt would abort; the program ends with 0 in every case.
    const std::string noDisplay = NoDisplayReason(argc, argv);
    if (!noDisplay.empty()) {
      std::fprintf(stderr, "Vantrel: %s\n", noDisplay.c_str());
      return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vantrel");
    QGuiApplication::setDesktopFileName("vantrel");
    const std::unique_ptr<QTranslator> germanQtTexts = InstallQtGermanTexts();
    try {
      QtNotice notice;  // outlives the window, whose destructor waits for a running worker
      auto window = std::make_unique<TFormDownload>();
      FormDownload = window.get();
      notice.SetOwner(window.get());
      window->show();
      app.exec();
      window.reset();
      FormDownload = nullptr;
    } catch (const std::exception& e) {
      QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromStdString(e.what()));
    } catch (...) {
      // The event loop's outer boundary: the user sees a box rather than a crash.
      QMessageBox::critical(nullptr, QApplication::applicationName(), QString());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Vantrel: %s\n", e.what());
  } catch (...) {
    // The program's entry: it ends with 0 in every case.
    std::fprintf(stderr, "Vantrel: unknown error\n");
  }
  return 0;  // the program reports its outcome in the window, never in the exit code
}
