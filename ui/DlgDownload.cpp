#include "ui/DlgDownload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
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
#include <exception>
#include <utility>

#include "download/ThrdDownload.h"
#include "settings/FileInfo.h"
#include "ui/DlgComX.h"
#include "ui/FormLayout.h"
#include "texts/Texts.h"

TFormDownload* FormDownload = nullptr;

namespace {

constexpr int kStatusTickMs = 10;
constexpr int kSlowTickMs = 100;
constexpr int kEndWaitPollMs = 10;
// The form's design height plus a strip for the reason of a failed run (two lines), between
// the buttons and the status bar.
constexpr int kReasonTop = 366;
constexpr int kReasonHeight = 32;
constexpr int kStatusBarTop = kReasonTop + kReasonHeight + 4;
constexpr int kClientHeight = kStatusBarTop + 19;
// The file dialog opens big enough for its name, size, type and date columns.
constexpr int kFileDialogWidth = 640;
constexpr int kFileDialogHeight = 420;

QString Caption(int id) { return QString::fromStdString(Text(id)); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A steady millisecond count for the logic's status tick.
uint64_t NowMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return static_cast<uint64_t>(clock.elapsed());
}

void SetTextIfDiffers(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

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
                             const std::function<std::unique_ptr<TDownloadData>()>& makeData)
    : QDialog(Owner, (Owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      logic_(std::make_unique<DownloadWindowLogic>(makeData(), this)),
      sTraceText(logic_->sTraceText),
      pFileInfo(logic_->pFileInfo),
      pDownloadData(logic_->pDownloadData),
      ThrdDownload(logic_->ThrdDownload),
      nLastStatus(logic_->nLastStatus) {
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
  setFixedSize(Px(480), Px(kClientHeight));
  setWindowIcon(WindowIcon());

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setGeometry(0, Px(kStatusBarTop), Px(480), Px(19));
  StatusBar->setSizeGripEnabled(false);
  StatusBarText = new QLabel(StatusBar);
  StatusBarText->setObjectName("StatusBarText");
  StatusBar->addWidget(StatusBarText, 1);

  LabelFehlergrund = new QLabel(this);
  LabelFehlergrund->setObjectName("LabelFehlergrund");
  LabelFehlergrund->setGeometry(Px(8), Px(kReasonTop), Px(464), Px(kReasonHeight));
  LabelFehlergrund->setWordWrap(true);
  LabelFehlergrund->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelFehlergrund->setTextInteractionFlags(Qt::TextSelectableByMouse);  // to copy into a report
  QPalette reasonColours = LabelFehlergrund->palette();
  reasonColours.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
  LabelFehlergrund->setPalette(reasonColours);

  ButtonStart = MakeButton(this, "ButtonStart", 16, 336, 75, 25);
  ButtonStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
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

  // Enter is the logic's to decide (keyPressEvent): no button takes it for itself when it has
  // the focus. Qt would otherwise let the focused Abbruch, where the focus goes when Start
  // is disabled, take a second Enter meant for Start. Start stays marked as the default.
  for (QPushButton* button : {ButtonStart, ButtonStop, ButtonEnde, ButtonComDebugInfo,
                              ButtonQuellDateiAendern, ButtonEditComX})
    button->setAutoDefault(false);
  ButtonStart->setDefault(true);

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
  // German of its own, whatever language the application's Qt texts are in: a host's
  // application is not the library's to translate.
  OpenDialogQuellDatei->setLabelText(QFileDialog::LookIn, "Suchen in:");
  OpenDialogQuellDatei->setLabelText(QFileDialog::FileName, "Dateiname:");
  OpenDialogQuellDatei->setLabelText(QFileDialog::FileType, "Dateityp:");
  OpenDialogQuellDatei->setLabelText(QFileDialog::Accept, QString::fromUtf8("Öffnen"));
  OpenDialogQuellDatei->setLabelText(QFileDialog::Reject, "Abbrechen");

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

void TFormDownload::SetAutoSizeLabel(QLabel* label, const std::string& text) {
  label->setText(QString::fromStdString(text));
  label->adjustSize();
}

void TFormDownload::FormCreate() {
  const WindowView& view = logic_->View();
  setWindowTitle(Q(view.sCaption));

  GroupBoxQuellDatei->setTitle(Caption(6501));
  GroupBoxInfo->setTitle(Caption(6502));
  GroupBoxComX->setTitle(Caption(6524));
  LabelPfad->setText(Caption(6503));
  SetAutoSizeLabel(LabelPreLoader, Text(6504));
  SetAutoSizeLabel(LabelFlashLoader, Text(6505));
  SetAutoSizeLabel(LabelFirmware, Text(6506));
  SetAutoSizeLabel(LabelVorbereiten, Text(6509));
  LabelComX->setText(Caption(6510));
  LabelProtokoll->setText(Caption(6620));
  SetAutoSizeLabel(LabelInfoPreLoader, "");
  SetAutoSizeLabel(LabelInfoFlashLoader, "");
  SetAutoSizeLabel(LabelInfoFirmware, "");
  ButtonStart->setText(Caption(6512));
  ButtonStop->setText(Caption(6513));
  ButtonEnde->setText(Caption(6514));
  ButtonQuellDateiAendern->setText(Caption(6515));
  ButtonEditComX->setText(Caption(6511));
  for (QWidget* control : std::initializer_list<QWidget*>{
           LabelPfad, LabelComX, LabelProtokoll, ButtonStart, ButtonStop, ButtonEnde,
           ButtonComDebugInfo, ButtonQuellDateiAendern, ButtonEditComX})
    GrowToFit(control);
  if (IsLibrary()) ButtonComDebugInfo->setVisible(view.fComDebugShown);

  Show();
  Timer->start();
  fReady = true;
}

void TFormDownload::FormDestroy() { logic_->Destroy(!ButtonComDebugInfo->isHidden()); }

void TFormDownload::Show() {
  const WindowView& v = logic_->View();
  SetTextIfDiffers(StatusBarText, Q(v.sStatusLine));
  const QString reason = Q(v.sReason);
  if (LabelFehlergrund->text() != reason) {
    LabelFehlergrund->setText(reason);
    LabelFehlergrund->setToolTip(reason);  // in full, should two lines not hold it
  }

  const std::pair<QPushButton*, bool> buttons[] = {
      {ButtonStart, v.buttons.fStart},          {ButtonStop, v.buttons.fStop},
      {ButtonEditComX, v.buttons.fChangePort},  {ButtonQuellDateiAendern, v.buttons.fChangeFile},
      {ButtonEnde, v.buttons.fEnd},             {ButtonComDebugInfo, v.buttons.fComDebug}};
  // Those that come on first: a button that goes off hands its focus on to the next one that
  // acts (Start to Abbruch when a run begins), never to one about to go off.
  for (const auto& [button, enabled] : buttons)
    if (enabled && !button->isEnabled()) button->setEnabled(true);
  for (const auto& [button, enabled] : buttons)
    if (!enabled && button->isEnabled()) button->setEnabled(false);

  QProgressBar* const bars[] = {ProgressBarVorbereiten, ProgressBarPreLoader, ProgressBarFlashLoader,
                                ProgressBarFirmware};
  for (int i = 0; i < 4; ++i) bars[i]->setValue(static_cast<int>(v.dwBars[i]));
  QLabel* const ranges[] = {LabelInfoPreLoader, LabelInfoFlashLoader, LabelInfoFirmware};
  for (int i = 0; i < 3; ++i) {
    const QString value = Q(v.sRanges[i]);
    if (ranges[i]->text() != value) {  // only when it differs, so that it does not flicker
      ranges[i]->setText(value);
      ranges[i]->adjustSize();
    }
  }
  SetTextIfDiffers(LabelProtokoll, Q(v.sLinkLabel));
  SetTextIfDiffers(LabelInfoComX, Q(v.sPortLabel));
  const QString device = Q(v.sPortDevice);
  if (LabelInfoComX->toolTip() != device) LabelInfoComX->setToolTip(device);

  // A long path keeps its file name: cut in the middle, in full as the tooltip.
  const QString path = Q(v.sContainerPath);
  if (LabelQuellDateiPath->toolTip() != path || LabelQuellDateiPath->text().isEmpty() != path.isEmpty()) {
    LabelQuellDateiPath->setToolTip(path);
    LabelQuellDateiPath->setText(
        QFontMetrics(LabelQuellDateiPath->font()).elidedText(path, Qt::ElideMiddle, LabelQuellDateiPath->width()));
  }
}

void TFormDownload::Update() {
  logic_->Update();
  Show();
}

void TFormDownload::ButtonStartClick() {
  logic_->Start();
  Show();
}

void TFormDownload::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
  logic_->KeyDown(Key, (Shift & Qt::AltModifier) != 0);
  Show();
}

void TFormDownload::ButtonStopClick() {
  logic_->Stop();
  Show();
}

void TFormDownload::ButtonQuellDateiAendernClick() {
  const FileDialogSetup setup = logic_->BeginFileChoice();
  QStringList filters;
  for (const auto& filter : setup.filters) filters << Q(filter.first);
  OpenDialogQuellDatei->setNameFilters(filters);
  OpenDialogQuellDatei->setWindowTitle(Q(setup.sTitle));
  OpenDialogQuellDatei->setDefaultSuffix(Q(setup.sDefaultSuffix));
  OpenDialogQuellDatei->setDirectory(Q(setup.sDirectory));
  OpenDialogQuellDatei->selectFile(Q(setup.sFileName));
  OpenDialogQuellDatei->resize(OpenDialogQuellDatei->size().expandedTo(QSize(Px(kFileDialogWidth), Px(kFileDialogHeight))));
  std::optional<std::string> chosen;
  if (OpenDialogQuellDatei->exec() == QDialog::Accepted && !OpenDialogQuellDatei->selectedFiles().isEmpty())
    chosen = OpenDialogQuellDatei->selectedFiles().first().toStdString();
  logic_->EndFileChoice(chosen);
  Show();
}

void TFormDownload::ButtonEditComXClick() {
  TProfile& profile = logic_->BeginPortChoice();
  std::optional<PortChoice> chosen;
  {
    TFormComX dialog(this, &profile);
    FormComX = &dialog;
    if (dialog.exec() == QDialog::Accepted) chosen = PortChoice{dialog.wCOM, dialog.dwBaud};
    FormComX = nullptr;
  }
  logic_->EndPortChoice(chosen);
  Show();
}

void TFormDownload::ButtonComDebugInfoClick() { logic_->ComDebug(); }

void TFormDownload::TimerTimer() {
  if (!fReady) return;
  Timer->stop();  // ticks never overlap, also when a repaint takes longer than a tick
  const std::optional<int> closeNow = logic_->StatusTick(NowMs());
  Show();
  Timer->start();
  if (closeNow) done(*closeNow);
}

void TFormDownload::TimerLongUpdateTimer() {
  if (!fReady) return;
  logic_->SlowTick();
  Show();
}

void TFormDownload::EndRunAndWait() {
  if (!logic_->AskRunToEnd()) return;
  // Not a plain join: the worker may be waiting for an error box, which only this thread's
  // event loop can show. The status tick may end the run meanwhile.
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
    if (logic_->RunHasEnded()) loop.quit();
  });
  poll.start(kEndWaitPollMs);
  loop.exec();
  logic_->ReleaseRun();
}

void TFormDownload::done(int result) {
  if (logic_->Close(result) == CloseAnswer::WaitForRunEnd) {
    // Waiting here in a loop of our own could deadlock: a close can come from inside the
    // worker's error box, whose loop would then have to end before ours.
    Show();
    return;
  }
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
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    Guarded([this] {
      logic_->Enter();
      Show();
    });
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
