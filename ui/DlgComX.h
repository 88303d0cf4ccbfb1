#pragma once
// The small modal dialog in which the user picks the serial port and the baud rate. The
// shape of both lists comes from the settings, and the dialog writes the choice back itself.
#include <QDialog>
#include <cstdint>

class QComboBox;
class QFrame;
class QGroupBox;
class QPushButton;
class TProfile;

class TFormComX : public QDialog {
  Q_OBJECT

 public:
  TFormComX(QWidget* Owner, TProfile* pProfile);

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
};

// The port dialog while the download window shows it, else null.
extern TFormComX* FormComX;
