#include "ui/QtNotice.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "platform/notice.h"

QtNotice::QtNotice(QWidget* owner) : owner_(owner) {
  SetErrorBoxHook([this](const std::string& text, const std::string& caption) {
    ShowErrorFromAnyThread(text, caption);
  });
  SetBeepHook([this] { BeepFromAnyThread(); });
}

QtNotice::~QtNotice() {
  SetErrorBoxHook(nullptr);
  SetBeepHook(nullptr);
}

void QtNotice::ShowErrorBoxHere(const QString& text, const QString& caption) {
  QWidget* parent = owner_ ? owner_->window() : nullptr;
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box.setObjectName("MeldungBox");
  // The Windows original was system-modal; application-modal is the nearest a toolkit gets.
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtNotice::BeepHere() { QApplication::beep(); }

void QtNotice::ShowErrorFromAnyThread(const std::string& text, const std::string& caption) {
  const QString qText = QString::fromStdString(text);
  const QString qCaption = QString::fromStdString(caption);
  if (QThread::currentThread() == thread()) {
    ShowErrorBoxHere(qText, qCaption);
    return;
  }
  // The worker waits here until the box has been confirmed on the window's thread; that
  // thread never waits for the worker while a run can still show a box.
  QMetaObject::invokeMethod(
      this, [this, &qText, &qCaption] { ShowErrorBoxHere(qText, qCaption); },
      Qt::BlockingQueuedConnection);
}

void QtNotice::BeepFromAnyThread() {
  if (QThread::currentThread() == thread()) {
    BeepHere();
    return;
  }
  QMetaObject::invokeMethod(this, [this] { BeepHere(); }, Qt::QueuedConnection);
}
