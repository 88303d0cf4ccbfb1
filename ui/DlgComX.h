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

// Shared by the two forms. The forms were laid out in pixels for a font 13 pixels high; a
// Linux desktop font is usually taller, so every coordinate grows by the ratio of the
// application font's line height to 13 (never shrinks), and no caption is cut off.
int Px(int designPixels);
// Widens a control whose caption would still be cut off (a right-aligned label to the left).
void GrowToFit(QWidget* control);
void CenterOnScreen(QWidget* window);
