#pragma once
// Shows the core's error boxes and beeps with Qt. The core reports from the worker thread,
// but widgets live on the window's thread: the box is handed over there and the worker
// waits until the user has confirmed it, while the window's timers keep running.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QtNotice : public QObject {
  Q_OBJECT

 public:
  // Installs the hooks; make it on the window's thread, before any worker runs. `owner` is
  // the window the boxes belong to (may be null, or set later with SetOwner).
  explicit QtNotice(QWidget* owner = nullptr);
  // Restores the default hooks (stderr). Destroy it only after every worker has ended.
  ~QtNotice() override;
  QtNotice(const QtNotice&) = delete;
  QtNotice& operator=(const QtNotice&) = delete;

  void SetOwner(QWidget* owner) { owner_ = owner; }

 public slots:
  // Runs on the window's thread: an application-modal error box with a single OK button.
  void ShowErrorBoxHere(const QString& text, const QString& caption);
  void BeepHere();

 private:
  void ShowErrorFromAnyThread(const std::string& text, const std::string& caption);
  void BeepFromAnyThread();

  QPointer<QWidget> owner_;
};
