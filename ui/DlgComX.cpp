#include "ui/DlgComX.h"

#include <QApplication>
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

#include "settings/Profile.h"
#include "ui/FormLayout.h"

TFormComX* FormComX = nullptr;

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
  BitBtnAbbruch->setAutoDefault(false);  // which button is the default follows the focus

  BitBtnOk = new QPushButton(PanelButton);
  BitBtnOk->setObjectName("BitBtnOk");
  BitBtnOk->setGeometry(Px(8), Px(8), Px(89), Px(25));
  BitBtnOk->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtnOk->setAutoDefault(false);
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
  // first control is a push button).
  setTabOrder(BitBtnAbbruch, BitBtnOk);
  setTabOrder(BitBtnOk, ComboBoxComX);
  setTabOrder(ComboBoxComX, ComboBoxBaud);

  connect(BitBtnOk, &QPushButton::clicked, this, [this] {
    BitBtnOkClick();
    accept();
  });
  connect(BitBtnAbbruch, &QPushButton::clicked, this, &QDialog::reject);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FollowFocus(now); });

  FormCreate();
  CenterOnScreen(this);
}

// The focus moves while the controls are taken down; the default frame no longer matters then.
TFormComX::~TFormComX() { disconnect(qApp, &QApplication::focusChanged, this, nullptr); }

void TFormComX::FormCreate() {
  logic_ = std::make_unique<PortChoiceLogic>(*pProfile);
  ComboBoxComX->clear();
  for (const std::string& port : logic_->ports) ComboBoxComX->addItem(QString::fromStdString(port));
  ComboBoxComX->setCurrentIndex(logic_->nPortIndex);
  ComboBoxBaud->clear();
  for (const std::string& rate : logic_->rates) ComboBoxBaud->addItem(QString::fromStdString(rate));
  ComboBoxBaud->setCurrentIndex(logic_->nRateIndex);

  setWindowTitle(QString::fromStdString(logic_->sTitle));
  BitBtnAbbruch->setText(QString::fromStdString(logic_->sCancel));
  BitBtnOk->setText(QString::fromStdString(logic_->sOk));
  GroupBoxBaud->setTitle(QString::fromStdString(logic_->sBaudGroup));
  GroupBoxComX->setTitle(QString::fromStdString(logic_->sComGroup));
  for (QWidget* control : std::initializer_list<QWidget*>{BitBtnOk, BitBtnAbbruch, ComboBoxComX, ComboBoxBaud})
    GrowToFit(control);
}

void TFormComX::BitBtnOkClick() {
  const PortChoice choice = logic_->Ok(ComboBoxComX->currentIndex(), ComboBoxBaud->currentIndex(),
                                       ComboBoxBaud->currentText().toStdString());
  wCOM = choice.wCOM;
  dwBaud = choice.dwBaud;
}

void TFormComX::FollowFocus(QWidget* now) {
  if (!now || now->window() != this) return;
  PortDialogControl focus = PortDialogControl::Other;
  if (now == BitBtnOk) focus = PortDialogControl::Ok;
  else if (now == BitBtnAbbruch) focus = PortDialogControl::Cancel;
  else if (ComboBoxComX->isAncestorOf(now) || now == ComboBoxComX) focus = PortDialogControl::PortList;
  else if (ComboBoxBaud->isAncestorOf(now) || now == ComboBoxBaud) focus = PortDialogControl::RateList;
  QPushButton* target = PortChoiceLogic::EnterPresses(focus) == PortDialogControl::Cancel ? BitBtnAbbruch : BitBtnOk;
  if (!target->isDefault()) target->setDefault(true);  // the other one gives the mark up
}
