#pragma once
// Test helper of the library tests: reaches the window that DownloadStart shows, from the
// outside, as a host cannot. When an application object is made (by the test or inside the
// library), a poll starts on its thread; each new visible top-level widget named
// "FormDownload" is handed to the current script and closed afterwards. Error boxes that
// come up meanwhile are confirmed and their texts kept.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace library_closer {

using Script = std::function<void(QWidget* window)>;

struct State {
  Script script;               // runs while the window is shown; may be empty
  int windowsClosed = 0;
  std::vector<std::string> boxTexts;
};

inline State& Current() {
  static State state;
  return state;
}

inline void Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
      Current().boxTexts.push_back(box->text().toStdString());
      box->button(QMessageBox::Ok)->click();
      return;
    }
  }
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() != "FormDownload" || !widget->isVisible() ||
        widget->property("vantrelTestVisited").toBool())
      continue;
    widget->setProperty("vantrelTestVisited", true);
    QPointer<QWidget> window(widget);
    if (Current().script) Current().script(window);
    if (window) window->close();
    ++Current().windowsClosed;
  }
}

// Called by Qt whenever an application object has been made (see Install).
inline void OnApplicationMade() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [] { Poll(); });
        poll->start(20);
      },
      Qt::QueuedConnection);
}

// Once per test program: Qt keeps every pre-routine it was given.
inline void Install() {
  static const bool installed = (qAddPreRoutine(&OnApplicationMade), true);
  (void)installed;
}

}  // namespace library_closer
