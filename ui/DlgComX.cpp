#include "ui/DlgComX.h"

#include <QComboBox>
#include <QFrame>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QStyle>
#include <string>

#include "settings/Convert.h"
#include "settings/Profile.h"
#include "texts/Texts.h"
#include "ui/FormLayout.h"

TFormComX* FormComX = nullptr;

namespace {

QString Caption(TextId id) { return QString::fromStdString(Text(id)); }

}  // namespace

TFormComX::TFormComX(QWidget* Owner, TProfile* pProfile_)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      pProfile(pProfile_) {
  setObjectName("FormComX");
  // No close box: the dialog ends through its two buttons (or Esc, which is the abort).
  setFixedSize(Px(207), Px(114));

  PanelButton = new QFrame(this);
  PanelButton->setObjectName("PanelButton");
  PanelButton->setGeometry(0, Px(73), Px(207), Px(41));
  PanelButton->setFrameStyle(QFrame::Panel | QFrame::Raised);

  BitBtnAbbruch = new QPushButton(PanelButton);
  BitBtnAbbruch->setObjectName("BitBtnAbbruch");
  BitBtnAbbruch->setGeometry(Px(104), Px(8), Px(89), Px(25));
  BitBtnAbbruch->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  BitBtnAbbruch->setAutoDefault(false);

  BitBtnOk = new QPushButton(PanelButton);
  BitBtnOk->setObjectName("BitBtnOk");
  BitBtnOk->setGeometry(Px(8), Px(8), Px(89), Px(25));
  BitBtnOk->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtnOk->setDefault(true);

  PanelMain = new QFrame(this);
  PanelMain->setObjectName("PanelMain");
  PanelMain->setGeometry(0, 0, Px(207), Px(73));
  PanelMain->setFrameStyle(QFrame::Panel | QFrame::Raised);

  GroupBoxComX = new QGroupBox(PanelMain);
  GroupBoxComX->setObjectName("GroupBoxComX");
  GroupBoxComX->setGeometry(Px(8), Px(8), Px(89), Px(57));
  ComboBoxComX = new QComboBox(GroupBoxComX);
  ComboBoxComX->setObjectName("ComboBoxComX");
  ComboBoxComX->setGeometry(Px(8), Px(24), Px(73), Px(21));

  GroupBoxBaud = new QGroupBox(PanelMain);
  GroupBoxBaud->setObjectName("GroupBoxBaud");
  GroupBoxBaud->setGeometry(Px(104), Px(8), Px(97), Px(57));
  ComboBoxBaud = new QComboBox(GroupBoxBaud);
  ComboBoxBaud->setObjectName("ComboBoxBaud");
  ComboBoxBaud->setGeometry(Px(8), Px(24), Px(81), Px(21));

  // Drop-down boxes with an edit field; what is typed never joins the list.
  for (QComboBox* box : {ComboBoxComX, ComboBoxBaud}) {
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
  }

  // Tab order of the form: the button panel first (Abbruch, then OK), then the two lists.
  // The dialog opens with the focus on OK, the default button (Qt's rule for a dialog whose
  // first control is a push button); Enter means OK also on Abbruch, which never takes over
  // the default.
  setTabOrder(BitBtnAbbruch, BitBtnOk);
  setTabOrder(BitBtnOk, ComboBoxComX);
  setTabOrder(ComboBoxComX, ComboBoxBaud);

  connect(BitBtnOk, &QPushButton::clicked, this, [this] {
    BitBtnOkClick();
    accept();
  });
  connect(BitBtnAbbruch, &QPushButton::clicked, this, &QDialog::reject);

  FormCreate();
  CenterOnScreen(this);
}

void TFormComX::FormCreate() {
  const int32_t nMaxComX = StrToIntLenient(pProfile->GetString("MaxComX", "4"));
  pProfile->PutString("MaxComX", std::to_string(nMaxComX));
  ComboBoxComX->clear();
  for (int32_t i = 1; i <= nMaxComX; ++i) ComboBoxComX->addItem(QString("COM%1").arg(i));

  ComboBoxComX->setCurrentIndex(StrToIntLenient(pProfile->GetString("ItemComX", "0")));
  pProfile->PutString("ItemComX", std::to_string(ComboBoxComX->currentIndex()));

  uint32_t dwStartBaud = static_cast<uint32_t>(StrToIntLenient(pProfile->GetString("StartBaud", "150")));
  pProfile->PutString("StartBaud", std::to_string(dwStartBaud));
  const int32_t nAnzahlBaud = StrToIntLenient(pProfile->GetString("AnzahlBaud", "10"));
  pProfile->PutString("AnzahlBaud", std::to_string(nAnzahlBaud));

  // The list starts at twice the base rate: the base is doubled before each entry.
  ComboBoxBaud->clear();
  for (int32_t i = 0; i < nAnzahlBaud; ++i) {
    dwStartBaud <<= 1;
    ComboBoxBaud->addItem(QString::number(dwStartBaud));
  }
  ComboBoxBaud->setCurrentIndex(StrToIntLenient(pProfile->GetString("ItemBaud", "7")));
  pProfile->PutString("ItemBaud", std::to_string(ComboBoxBaud->currentIndex()));

  setWindowTitle(Caption(TextId::PortDialogTitle));
  BitBtnAbbruch->setText(Caption(TextId::Cancel));
  BitBtnOk->setText(Caption(TextId::Ok));
  GroupBoxBaud->setTitle(Caption(TextId::Baud));
  GroupBoxComX->setTitle(Caption(TextId::Com));
  for (QWidget* control : std::initializer_list<QWidget*>{BitBtnOk, BitBtnAbbruch, ComboBoxComX, ComboBoxBaud})
    GrowToFit(control);
}

void TFormComX::BitBtnOkClick() {
  // Only the selection of the port list counts; text typed into its edit field does not.
  const int nItemComX = ComboBoxComX->currentIndex();
  pProfile->PutString("ItemComX", std::to_string(nItemComX));
  wCOM = static_cast<uint16_t>(nItemComX + 1);
  pProfile->PutString("ComX", std::to_string(wCOM));

  // The rate is read from the edit field, so a typed rate counts as well as a list entry.
  pProfile->PutString("ItemBaud", std::to_string(ComboBoxBaud->currentIndex()));
  dwBaud = static_cast<uint32_t>(StrToIntLenient(ComboBoxBaud->currentText().toStdString()));
  pProfile->PutString("Baud", std::to_string(dwBaud));
}
