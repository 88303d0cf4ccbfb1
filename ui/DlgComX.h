#pragma once
// The port dialog's Qt face: the small modal dialog in which the user picks the serial port
// and the baud rate. The lists, what OK writes and where Enter goes are the logic's
// (front/PortChoice.h); the face shows them and forwards the user's choice.
#include <QDialog>
#include <cstdint>
#include <memory>

#include "front/PortChoice.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QPushButton;
class TProfile;

class TFormComX : public QDialog {
  Q_OBJECT

 public:
  TFormComX(QWidget* Owner, TProfile* pProfile);
  ~TFormComX() override;

  // Controls, named as the form names them.
  QFrame* PanelButton;
  QPushButton* BitBtnAbbruch;
  QPushButton* BitBtnOk;
  QFrame* PanelMain;
  QGroupBox* GroupBoxComX;
  QComboBox* ComboBoxComX;
  QGroupBox* GroupBoxBaud;
  QComboBox* ComboBoxBaud;

  TProfile* pProfile;  // not owned: the download data's profile
  uint16_t wCOM = 0;   // valid after OK
  uint32_t dwBaud = 0;  // valid after OK

  void FormCreate();
  void BitBtnOkClick();

 private:
  // Marks the button that Enter presses with the focus where it is now as the default, so
  // that its frame shows it.
  void FollowFocus(QWidget* now);

  std::unique_ptr<PortChoiceLogic> logic_;
};

// The port dialog while the download window shows it, else null.
extern TFormComX* FormComX;
