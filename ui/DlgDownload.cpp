#include "ui/DlgDownload.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <utility>

#include "download/ThrdDownload.h"
#include "platform/notice.h"
#include "serial/PortName.h"
#include "settings/Convert.h"
#include "settings/FileInfo.h"
#include "ui/DlgComX.h"
#include "ui/FormLayout.h"
#include "texts/Texts.h"

TFormDownload* FormDownload = nullptr;

namespace {

constexpr int kStatusTickMs = 10;
constexpr int kSlowTickMs = 100;
constexpr int kKeyF = 0x46;  // the virtual-key code of F, which Qt::Key_F shares
constexpr int kEndWaitPollMs = 10;
// The status line from a close during a run until the run has ended and the window goes.
const char kTextClosing[] = "Download wird abgebrochen \u2026";

QString Caption(TextId id) { return QString::fromStdString(Text(id)); }

// The window's picture: a chip with an arrow pointing into it, drawn here so that the
// program and the library need no picture file.
QIcon WindowIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
  for (int x = 9; x <= 23; x += 7) {
    p.drawLine(x, 13, x, 30);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x26, 0x4f, 0x7a));
  p.drawRoundedRect(QRectF(5, 15, 22, 13), 2, 2);
  p.setBrush(QColor(0xf0, 0x8c, 0x1e));
  QPainterPath arrow;
  arrow.moveTo(13, 1);
  arrow.lineTo(19, 1);
  arrow.lineTo(19, 7);
  arrow.lineTo(24, 7);
  arrow.lineTo(16, 14);
  arrow.lineTo(8, 7);
  arrow.lineTo(13, 7);
  arrow.closeSubpath();
  p.drawPath(arrow);
  return QIcon(pixmap);
}

QPushButton* MakeButton(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setGeometry(Px(x), Px(y), Px(w), Px(h));
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int w = 0, int h = 0) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  if (w > 0) {
    label->setGeometry(Px(x), Px(y), Px(w), Px(h));
  } else {
    label->move(Px(x), Px(y));  // size follows the text
  }
  return label;
}

QProgressBar* MakeBar(QWidget* parent, const char* name, int y) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setGeometry(Px(8), Px(y), Px(449), Px(17));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

QFrame* MakePanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setGeometry(Px(48), Px(24), Px(329), Px(25));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return panel;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* group = new QGroupBox(parent);
  group->setObjectName(name);
  group->setGeometry(Px(x), Px(y), Px(w), Px(h));
  return group;
}

}  // namespace

TFormDownload::TFormDownload(QWidget* Owner, const ProgramSetup& setup)
    : TFormDownload(Owner, [setup] { return std::make_unique<TDownloadData>(setup); }) {}

TFormDownload::TFormDownload(QWidget* Owner, const std::string& LogFileName,
                             const std::string& HexFileName)
    : TFormDownload(Owner, [LogFileName, HexFileName] {
        return std::make_unique<TDownloadData>(LogFileName, HexFileName);
      }) {}

TFormDownload::TFormDownload(QWidget* Owner,
                             std::function<std::unique_ptr<TDownloadData>()> makeData)
    : QDialog(Owner, (Owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      makeData_(std::move(makeData)) {
  setObjectName("FormDownload");
  CreateControls();
  FormCreate();
  CenterOnScreen(this);
  // Key preview: the window sees key presses before the control that has the focus.
  qApp->installEventFilter(this);
}

TFormDownload::~TFormDownload() {
  qApp->removeEventFilter(this);
  EndRunAndWait();
  Timer->stop();
  TimerLongUpdate->stop();
  FormDestroy();
  if (FormDownload == this) FormDownload = nullptr;
}

void TFormDownload::CreateControls() {
  setFixedSize(Px(480), Px(387));
  setWindowIcon(WindowIcon());

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setGeometry(0, Px(368), Px(480), Px(19));
  StatusBar->setSizeGripEnabled(false);
  StatusBarText = new QLabel(StatusBar);
  StatusBarText->setObjectName("StatusBarText");
  StatusBar->addWidget(StatusBarText, 1);

  ButtonStart = MakeButton(this, "ButtonStart", 16, 336, 75, 25);
  ButtonStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  ButtonStart->setDefault(true);
  ButtonStop = MakeButton(this, "ButtonStop", 96, 336, 75, 25);
  ButtonStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  ButtonEnde = MakeButton(this, "ButtonEnde", 392, 336, 75, 25);
  ButtonEnde->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  ButtonComDebugInfo = MakeButton(this, "ButtonComDebugInfo", 200, 336, 73, 25);
  ButtonComDebugInfo->setText("ComDebug");
  ButtonComDebugInfo->hide();

  GroupBoxQuellDatei = MakeGroup(this, "GroupBoxQuellDatei", 8, 8, 465, 57);
  LabelPfad = MakeLabel(GroupBoxQuellDatei, "LabelPfad", 8, 28, 32, 13);
  LabelPfad->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  PanelZielDateiPath = MakePanel(GroupBoxQuellDatei, "PanelZielDateiPath");
  LabelQuellDateiPath = MakeLabel(PanelZielDateiPath, "LabelQuellDateiPath", 8, 6, 313, 13);
  ButtonQuellDateiAendern = MakeButton(GroupBoxQuellDatei, "ButtonQuellDateiAendern", 384, 24, 75, 25);

  GroupBoxComX = MakeGroup(this, "GroupBoxComX", 7, 72, 465, 57);
  LabelComX = MakeLabel(GroupBoxComX, "LabelComX", 8, 28, 32, 13);
  LabelComX->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  PanelComX = MakePanel(GroupBoxComX, "PanelComX");
  LabelInfoComX = MakeLabel(PanelComX, "LabelInfoComX", 8, 6, 193, 13);
  LabelProtokoll = MakeLabel(PanelComX, "LabelProtokoll", 224, 6, 97, 13);
  ButtonEditComX = MakeButton(GroupBoxComX, "ButtonEditComX", 384, 24, 75, 25);

  GroupBoxInfo = MakeGroup(this, "GroupBoxInfo", 8, 136, 465, 193);
  LabelVorbereiten = MakeLabel(GroupBoxInfo, "LabelVorbereiten", 8, 24);
  ProgressBarVorbereiten = MakeBar(GroupBoxInfo, "ProgressBarVorbereiten", 40);
  LabelPreLoader = MakeLabel(GroupBoxInfo, "LabelPreLoader", 8, 72);
  LabelInfoPreLoader = MakeLabel(GroupBoxInfo, "LabelInfoPreLoader", 304, 72);
  ProgressBarPreLoader = MakeBar(GroupBoxInfo, "ProgressBarPreLoader", 88);
  LabelFlashLoader = MakeLabel(GroupBoxInfo, "LabelFlashLoader", 8, 112);
  LabelInfoFlashLoader = MakeLabel(GroupBoxInfo, "LabelInfoFlashLoader", 304, 112);
  ProgressBarFlashLoader = MakeBar(GroupBoxInfo, "ProgressBarFlashLoader", 128);
  LabelFirmware = MakeLabel(GroupBoxInfo, "LabelFirmware", 8, 152);
  LabelInfoFirmware = MakeLabel(GroupBoxInfo, "LabelInfoFirmware", 304, 152);
  ProgressBarFirmware = MakeBar(GroupBoxInfo, "ProgressBarFirmware", 168);

  // Tab order of the form: Start, Stop, Ende, then the two groups' buttons, then ComDebug.
  setTabOrder(ButtonStart, ButtonStop);
  setTabOrder(ButtonStop, ButtonEnde);
  setTabOrder(ButtonEnde, ButtonQuellDateiAendern);
  setTabOrder(ButtonQuellDateiAendern, ButtonEditComX);
  setTabOrder(ButtonEditComX, ButtonComDebugInfo);
  ButtonStart->setFocus();

  OpenDialogQuellDatei = new QFileDialog(this);
  OpenDialogQuellDatei->setObjectName("OpenDialogQuellDatei");
  OpenDialogQuellDatei->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialogQuellDatei->setFileMode(QFileDialog::AnyFile);
  OpenDialogQuellDatei->setNameFilters({"Hex-Datei (*.fwc)", "alle Dateien (*.*)"});

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(kStatusTickMs);
  TimerLongUpdate = new QTimer(this);
  TimerLongUpdate->setObjectName("TimerLongUpdate");
  TimerLongUpdate->setInterval(kSlowTickMs);
  TimerLongUpdate->start();

  connect(ButtonStart, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonStartClick(); }); });
  connect(ButtonStop, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonStopClick(); }); });
  connect(ButtonEnde, &QPushButton::clicked, this, &QWidget::close);
  connect(ButtonComDebugInfo, &QPushButton::clicked, this,
          [this] { Guarded([this] { ButtonComDebugInfoClick(); }); });
  connect(ButtonQuellDateiAendern, &QPushButton::clicked, this,
          [this] { Guarded([this] { ButtonQuellDateiAendernClick(); }); });
  connect(ButtonEditComX, &QPushButton::clicked, this,
          [this] { Guarded([this] { ButtonEditComXClick(); }); });
  connect(Timer, &QTimer::timeout, this, [this] { Guarded([this] { TimerTimer(); }); });
  connect(TimerLongUpdate, &QTimer::timeout, this, [this] { Guarded([this] { TimerLongUpdateTimer(); }); });
}

// An exception in a handler goes to a message box, as the original framework showed it; it
// never leaves into Qt's event loop.
template <class Handler>
void TFormDownload::Guarded(Handler handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    QMessageBox::critical(this, QApplication::applicationDisplayName(), QString::fromStdString(e.what()));
  } catch (...) {
    // Qt must never see an exception: it would unwind through its event loop.
    QMessageBox::critical(this, QApplication::applicationDisplayName(), QString());
  }
}

void TFormDownload::TraceLine(int nLine, const char* sFunction, const std::string& sText) {
  if (IsLibrary()) return;
  pDownloadData->pErrorLog->Trace(__FILE__, std::to_string(nLine), sFunction, sText);
}

void TFormDownload::SetAutoSizeLabel(QLabel* label, const std::string& text) {
  label->setText(QString::fromStdString(text));
  label->adjustSize();
}

// The port number also chooses the device: ComDevice<n> of the settings, else /dev/ttyS<n-1>.
void TFormDownload::SetComX(uint16_t wCOM, uint32_t dwBaud) {
  TComDrv& drv = *pDownloadData->pComDrv;
  TProfile& profile = *pDownloadData->pProfile;
  drv.wCOM = wCOM;
  drv.dwBaud = dwBaud;
  drv.sDevice = ComDevicePath(wCOM, [&profile](const std::string& key) { return profile.GetString(key, ""); });
}

void TFormDownload::FormCreate() {
  pDownloadData = makeData_();
  pDownloadData->hWnd = this;

  QString caption = Caption(TextId::WindowTitle);
  if (!IsLibrary()) {
    pFileInfo = std::make_unique<TFileInfo>();
    caption += "  [" + QString::fromStdString(pFileInfo->GetInfo(3)) + "]";
  }
  setWindowTitle(caption);

  GroupBoxQuellDatei->setTitle(Caption(TextId::GroupSourceFile));
  GroupBoxInfo->setTitle(Caption(TextId::GroupInfo));
  GroupBoxComX->setTitle(Caption(TextId::Com));
  LabelPfad->setText(Caption(TextId::LabelPath));
  SetAutoSizeLabel(LabelPreLoader, Text(TextId::PreLoader));
  SetAutoSizeLabel(LabelFlashLoader, Text(TextId::FlashLoader));
  SetAutoSizeLabel(LabelFirmware, Text(TextId::Firmware));
  SetAutoSizeLabel(LabelVorbereiten, Text(TextId::Preparing));
  LabelComX->setText(Caption(TextId::LabelPort));
  LabelProtokoll->setText(Caption(TextId::NotLinked));
  SetAutoSizeLabel(LabelInfoPreLoader, "");
  SetAutoSizeLabel(LabelInfoFlashLoader, "");
  SetAutoSizeLabel(LabelInfoFirmware, "");
  ButtonStart->setText(Caption(TextId::ButtonStart));
  ButtonStop->setText(Caption(TextId::ButtonStop));
  ButtonEnde->setText(Caption(TextId::ButtonEnd));
  ButtonQuellDateiAendern->setText(Caption(TextId::ButtonChangeFile));
  ButtonEditComX->setText(Caption(TextId::ButtonChangePort));
  for (QWidget* control : std::initializer_list<QWidget*>{
           LabelPfad, LabelComX, LabelProtokoll, ButtonStart, ButtonStop, ButtonEnde,
           ButtonComDebugInfo, ButtonQuellDateiAendern, ButtonEditComX})
    GrowToFit(control);

  const QString path = QString::fromStdString(pDownloadData->pQuellDatei->GetPath());
  LabelQuellDateiPath->setText(path);
  LabelQuellDateiPath->setToolTip(path);  // a long path does not fit the panel

  TProfile& profile = *pDownloadData->pProfile;
  const std::string sComX = profile.GetString("ComX", "1");
  // The program takes "ComX" only as a whole integer (also "$2", "0x2"); the library reads
  // its leading digits, as it does for every other number.
  const int32_t nComX = IsLibrary() ? StrToIntLenient(sComX) : StrToIntStrictOr0(sComX);
  const int32_t nBaud = StrToIntLenient(profile.GetString("Baud", "38400"));
  SetComX(static_cast<uint16_t>(nComX), static_cast<uint32_t>(nBaud));

  if (IsLibrary()) {
    const bool fShow = StrToIntLenient(profile.GetString("ShowComDebugButton", "0")) != 0;
    ButtonComDebugInfo->setVisible(fShow);
    profile.PutString("ShowComDebugButton", fShow ? "1" : "0");
  }

  Timer->start();
  fReady = true;
}

void TFormDownload::FormDestroy() {
  if (IsLibrary()) {
    pDownloadData->pProfile->PutString("ShowComDebugButton", ButtonComDebugInfo->isHidden() ? "0" : "1");
  }
  pDownloadData.reset();  // stores the container name, closes the port
  pFileInfo.reset();
}

void TFormDownload::Update() {
  UpdateStatus();
  UpdateButtons();
  UpdateComX();
}

bool TFormDownload::Closing() const { return closeWhenRunEnds_.has_value() && ThrdDownload != nullptr; }

void TFormDownload::UpdateStatus() {
  StatusBarText->setText(Closing() ? QString::fromUtf8(kTextClosing)
                                   : Caption(StatusTextId(pDownloadData->nStatus)));
}

void TFormDownload::UpdateButtons() {
  if (Closing()) {
    // The close is taken: nothing more to click until the window goes.
    for (QPushButton* button : {ButtonStart, ButtonStop, ButtonEditComX, ButtonQuellDateiAendern,
                                ButtonEnde, ButtonComDebugInfo})
      button->setEnabled(false);
    return;
  }
  ButtonComDebugInfo->setEnabled(true);
  const int32_t nStatus = pDownloadData->nStatus;
  const bool fRunning = nStatus == stGestartet;
  const bool fIdle = nStatus == stBereit || nStatus == stBeendet || nStatus == stKeineHexDatei ||
                     nStatus == stFehler || nStatus == stAbgebrochen;
  ButtonStart->setEnabled(fIdle);
  ButtonStop->setEnabled(fRunning);
  ButtonEditComX->setEnabled(fIdle);
  ButtonQuellDateiAendern->setEnabled(fIdle);
  ButtonEnde->setEnabled(!fRunning);
}

void TFormDownload::UpdateComX() {
  LabelInfoComX->setText(QString::fromStdString(pDownloadData->pComDrv->GetStatusText()));
}

void TFormDownload::StartWorker() {
  if (ThrdDownload) {
    Beep();
    return;
  }
  ThrdDownload = std::make_unique<TThrdDownload>(pDownloadData.get(), false);
}

void TFormDownload::ButtonStartClick() {
  TraceLine(144, "TFormDownload::ButtonStartClick", "--> Entry");
  TraceLine(145, "TFormDownload::ButtonStartClick", pDownloadData->pComDrv->GetStatusText());
  if (ThrdDownload) {
    Beep();
    return;
  }
  StartWorker();
  TraceLine(152, "TFormDownload::ButtonStartClick", "<-- Exit");
}

void TFormDownload::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
  if (Key == kKeyF && (Shift & Qt::AltModifier)) StartWorker();
}

void TFormDownload::ButtonStopClick() {
  TraceLine(158, "TFormDownload::ButtonStopClick", "--> Entry");
  if (ThrdDownload) {
    pDownloadData->fAbbruch = true;
    ThrdDownload->Terminate();
  }
  TraceLine(163, "TFormDownload::ButtonStopClick", "<-- Exit");
}

void TFormDownload::ButtonQuellDateiAendernClick() {
  const char* const kFunction = "TFormDownload::ButtonQuellDateiAendernClick";
  TraceLine(206, kFunction, "--> Entry");
  std::string sExt = Text(TextId::ContainerExtension);
  if (!sExt.empty() && sExt[0] == '.') sExt.erase(0, 1);  // Qt wants the suffix without its dot

  OpenDialogQuellDatei->setWindowTitle(Caption(TextId::ChooseHexFile));
  OpenDialogQuellDatei->setDefaultSuffix(QString::fromStdString(sExt));
  OpenDialogQuellDatei->setDirectory(QString::fromStdString(pDownloadData->pQuellDatei->GetDir()));
  OpenDialogQuellDatei->selectFile(QString::fromStdString(pDownloadData->pQuellDatei->GetFileName()));
  if (OpenDialogQuellDatei->exec() == QDialog::Accepted && !OpenDialogQuellDatei->selectedFiles().isEmpty()) {
    const std::string sChosen = OpenDialogQuellDatei->selectedFiles().first().toStdString();
    pDownloadData->pQuellDatei = std::make_unique<TDateiName>(sChosen);
    const std::string sPath = pDownloadData->pQuellDatei->GetPath();
    LabelQuellDateiPath->setText(QString::fromStdString(sPath));
    LabelQuellDateiPath->setToolTip(QString::fromStdString(sPath));
    Update();
    TraceLine(216, kFunction, sPath);
  }
  TraceLine(218, kFunction, "<-- Exit");
}

void TFormDownload::ButtonEditComXClick() {
  const char* const kFunction = "TFormDownload::ButtonEditComXClick";
  TraceLine(223, kFunction, "--> Entry");
  {
    TFormComX dialog(this, pDownloadData->pProfile.get());
    FormComX = &dialog;
    if (dialog.exec() == QDialog::Accepted) {
      SetComX(dialog.wCOM, dialog.dwBaud);
      Update();
      char text[64];
      std::snprintf(text, sizeof text, "wCOM=%u dwBaud=%lu", static_cast<unsigned>(dialog.wCOM),
                    static_cast<unsigned long>(dialog.dwBaud));
      sTraceText = text;
      TraceLine(231, kFunction, sTraceText);
    }
    FormComX = nullptr;
  }
  TraceLine(234, kFunction, "<-- Exit");
}

void TFormDownload::ButtonComDebugInfoClick() {
  // The worker appends to the record while a run goes on; it is read only between runs.
  const TComDrv* pComDrv = pDownloadData ? pDownloadData->pComDrv.get() : nullptr;
  if (!pComDrv || pComDrv->sComDebug.empty() || ThrdDownload) {
    Beep();
    return;
  }
  std::FILE* file = std::fopen("ComDebug.txt", "w");
  if (!file) {
    Beep();
    return;
  }
  for (char c : pComDrv->sComDebug) std::fputc(static_cast<unsigned char>(c), file);
  std::fclose(file);
}

void TFormDownload::TimerTimer() {
  if (!fReady) return;
  Timer->stop();  // ticks never overlap, also when a repaint takes longer than a tick

  TDownloadData& data = *pDownloadData;
  // A finished worker ends the run also when the status is back at the value last shown: a
  // run stopped right after Start can go from "abgebrochen" to "gestartet" and back between
  // two ticks. Asked before the status is read, which the worker sets before it finishes.
  const bool fWorkerDone = ThrdDownload && ThrdDownload->Finished();
  const int32_t nStatus = data.nStatus;
  if (!nLastStatus || *nLastStatus != nStatus || fWorkerDone) {
    nLastStatus = nStatus;
    if ((nStatus >= stBeendet && nStatus <= stAbgebrochen) || fWorkerDone) {
      ThrdDownload.reset();  // the run has set its final status; this waits for its last steps
      data.pComDrv->Close();
    }
    Update();
  }

  if (RefreshStep(data)) {
    QProgressBar* const bars[] = {ProgressBarVorbereiten, ProgressBarPreLoader, ProgressBarFlashLoader,
                                  ProgressBarFirmware};
    QLabel* const ranges[] = {nullptr, LabelInfoPreLoader, LabelInfoFlashLoader, LabelInfoFirmware};
    for (int i = 0; i < 4; ++i) {
      bars[i]->setValue(static_cast<int>(data.Prozent(kDownloadStages[i])));
      QLabel* const label = ranges[i];
      if (!label) continue;
      const QString value = QString::fromStdString(data.Section(kDownloadStages[i]).sInfo.Get());
      if (label->text() != value) {
        label->setText(value);
        label->adjustSize();
      }
    }
  }

  const QString link = Caption(data.fVerbunden ? TextId::Linked : TextId::NotLinked);
  if (LabelProtokoll->text() != link) LabelProtokoll->setText(link);

  Timer->start();
  if (closeWhenRunEnds_ && !ThrdDownload) done(*closeWhenRunEnds_);
}

void TFormDownload::TimerLongUpdateTimer() {
  if (!fReady) return;
  UpdateComX();
  pDownloadData->fUpdate = true;
}

void TFormDownload::EndRunAndWait() {
  if (!ThrdDownload) return;
  pDownloadData->fAbbruch = true;
  ThrdDownload->Terminate();
  // Not a plain join: the worker may be waiting for an error box, which only this thread's
  // event loop can show. The status tick may delete the worker meanwhile.
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
    if (!ThrdDownload || ThrdDownload->Finished()) loop.quit();
  });
  poll.start(kEndWaitPollMs);
  loop.exec();
  if (ThrdDownload) {
    ThrdDownload.reset();
    pDownloadData->pComDrv->Close();
  }
}

void TFormDownload::done(int result) {
  if (ThrdDownload) {
    // Waiting here in a loop of our own could deadlock: a close can come from inside the
    // worker's error box, whose loop would then have to end before ours.
    closeWhenRunEnds_ = result;
    pDownloadData->fAbbruch = true;
    ThrdDownload->Terminate();
    UpdateStatus();  // shows at once that the close was taken
    UpdateButtons();
    return;
  }
  closeWhenRunEnds_.reset();
  QDialog::done(result);
}

bool TFormDownload::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
    lastKeyPress_ = nullptr;
  } else if (type == QEvent::KeyPress && event != lastKeyPress_) {
    // An unhandled key press travels up to the parents and passes this filter each time;
    // the preview takes it only at its first stop.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) {
      lastKeyPress_ = event;
      auto* keyEvent = static_cast<QKeyEvent*>(event);
      int key = keyEvent->key();
      Guarded([&] { FormKeyDown(key, keyEvent->modifiers()); });
    }
  }
  return false;  // the key always goes on to the control
}

void TFormDownload::keyPressEvent(QKeyEvent* event) {
  // The form has no cancel button: Esc does not close it.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}
