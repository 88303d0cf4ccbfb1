/*
 * Turns the logic's WindowView into Qt controls and turns Qt's signals back into calls on the
 * logic. Construction builds the download data and the logic first, then the controls from the
 * form table, then their texts; after that two timers keep the window current. A click, key or
 * tick typically calls one method of logic_ and then Show, which compares the view with what the
 * controls hold and changes what differs. Closing goes through done, which may leave the window
 * open until a tick reports a result, whereas deletion waits in EndRunAndWait. The references
 * among the members point into logic_, which therefore has to stay in place for the window's whole
 * life.
 */
#include "ui/DlgDownload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QCloseEvent>
#include <QComboBox>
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

// The constructor does not set this. The destructor clears it only if it names the window being
// destroyed, so a second window going away leaves the pointer to the first one intact.
TFormDownload* FormDownload = nullptr;

namespace {

// How often EndRunAndWait looks whether the run has ended; once it has, the wait lasts about this
// much longer at worst.
constexpr int kEndWaitPollMs = 10;
// The file dialog opens big enough for its name, size, type and date columns.
constexpr int kFileDialogWidth = 640;
constexpr int kFileDialogHeight = 420;

// The bytes are read as UTF-8, which is what the text table holds.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A steady millisecond count for the logic's status tick.
uint64_t NowMs() {
  // One clock for all callers, started by the first call, which therefore returns about 0. Only
  // differences between two values mean anything.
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
  // A new pixmap has undefined contents, so it must be cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
  // Three legs at x = 9, 16 and 23. The body painted afterwards covers y 15 to 28, so only the
  // stubs at 13 to 15 and 28 to 30 stay visible; drawing the body first would leave lines across
  // it.
  for (int x = 9; x <= 23; x += 7) {
    p.drawLine(x, 13, x, 30);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x26, 0x4f, 0x7a));
  p.drawRoundedRect(QRectF(5, 15, 22, 13), 2, 2);
  p.setBrush(QColor(0xf0, 0x8c, 0x1e));
  QPainterPath arrow;
  // The shaft runs from x 13 to 19, the head widens to 8 to 24, and the tip at y 14 ends just
  // above the body's top edge at 15.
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

QRect Geometry(const FormRect& r) { return QRect(Px(r.x), Px(r.y), Px(r.w), Px(r.h)); }

// One control of the form table, at its place; what only Qt needs is added by the caller.
QWidget* MakeControl(const ControlSpec& spec, QWidget* parent) {
  // Each kind needs a case below: with none, control stays null and the setObjectName call after
  // the switch dereferences it.
  QWidget* control = nullptr;
  switch (spec.kind) {
    case ControlKind::Button: control = new QPushButton(parent); break;
    case ControlKind::Group: control = new QGroupBox(parent); break;
    case ControlKind::Label:
    case ControlKind::TextLabel: {
      auto* label = new QLabel(parent);
      if (spec.fRightAligned) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      control = label;
      break;
    }
    case ControlKind::Panel: {
      auto* panel = new QFrame(parent);
      panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      control = panel;
      break;
    }
    case ControlKind::Bar: {
      auto* bar = new QProgressBar(parent);
      // Show passes the logic's bar values on unchanged, so they have to be percentages;
      // QProgressBar ignores a value outside its range.
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      control = bar;
      break;
    }
    case ControlKind::StatusBar: {
      auto* bar = new QStatusBar(parent);
      bar->setSizeGripEnabled(false);
      control = bar;
      break;
    }
    case ControlKind::Combo: control = new QComboBox(parent); break;
  }
  control->setObjectName(spec.sName);
  if (spec.kind == ControlKind::TextLabel) {
    control->move(Px(spec.place.x), Px(spec.place.y));  // the size follows the text
  } else {
    control->setGeometry(Geometry(spec.place));
  }
  return control;
}

}  // namespace

// The setup is captured by value, and the data is made only when the shared constructor calls the
// lambda, after the QDialog base exists.
TFormDownload::TFormDownload(QWidget* Owner, const ProgramSetup& setup)
    : TFormDownload(Owner, [setup] { return std::make_unique<TDownloadData>(setup); }) {}

TFormDownload::TFormDownload(QWidget* Owner, const std::string& LogFileName,
                             const std::string& HexFileName)
    : TFormDownload(Owner, [LogFileName, HexFileName] {
        return std::make_unique<TDownloadData>(LogFileName, HexFileName);
      }) {}

// The initialisers run in the order of the header's declarations: logic_ comes first because the
// references after it bind to its fields. Replacing logic_ later would leave them all dangling.
// The logic receives `this` before a single control exists, so it must not reach for controls
// while it is being constructed.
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
  // FormCreate looks the controls up in controls_ and starts the status tick, so they must all
  // exist by then.
  CreateControls();
  FormCreate();
  CenterOnScreen(this);
  // Key preview: the window sees key presses before the control that has the focus.
  qApp->installEventFilter(this);
}

// The order matters. The wait for the run comes while both timers still work, because their ticks
// keep serving the run. They stop before FormDestroy, so that no tick meets a logic already taken
// down. The controls are still alive there, as Qt deletes child widgets only in the base class's
// destructor.
TFormDownload::~TFormDownload() {
  qApp->removeEventFilter(this);
  EndRunAndWait();
  Timer->stop();
  TimerLongUpdate->stop();
  FormDestroy();
  if (FormDownload == this) FormDownload = nullptr;
}

void TFormDownload::CreateControls() {
  setFixedSize(Px(kFormWidth), Px(kFormHeight));
  setWindowIcon(WindowIcon());

  // A parent must stand before its children in the table: controls_.at throws std::out_of_range
  // for a parent not yet made.
  for (const ControlSpec& spec : DownloadFormControls())
    controls_[spec.id] = MakeControl(spec, spec.parent == FormControl::None ? this : controls_.at(spec.parent));
  // These casts are unchecked. The kind given in the form table has to match the type of the field
  // that receives the control.
  const auto button = [this](FormControl id) { return static_cast<QPushButton*>(controls_.at(id)); };
  const auto label = [this](FormControl id) { return static_cast<QLabel*>(controls_.at(id)); };
  const auto bar = [this](FormControl id) { return static_cast<QProgressBar*>(controls_.at(id)); };
  const auto group = [this](FormControl id) { return static_cast<QGroupBox*>(controls_.at(id)); };
  StatusBar = static_cast<QStatusBar*>(controls_.at(FormControl::StatusBar));
  ButtonStart = button(FormControl::ButtonStart);
  ButtonStop = button(FormControl::ButtonStop);
  ButtonEnde = button(FormControl::ButtonEnde);
  ButtonComDebugInfo = button(FormControl::ButtonComDebugInfo);
  ButtonQuellDateiAendern = button(FormControl::ButtonQuellDateiAendern);
  ButtonEditComX = button(FormControl::ButtonEditComX);
  LabelFehlergrund = label(FormControl::LabelFehlergrund);
  GroupBoxQuellDatei = group(FormControl::GroupBoxQuellDatei);
  LabelPfad = label(FormControl::LabelPfad);
  PanelZielDateiPath = static_cast<QFrame*>(controls_.at(FormControl::PanelZielDateiPath));
  LabelQuellDateiPath = label(FormControl::LabelQuellDateiPath);
  GroupBoxComX = group(FormControl::GroupBoxComX);
  LabelComX = label(FormControl::LabelComX);
  PanelComX = static_cast<QFrame*>(controls_.at(FormControl::PanelComX));
  LabelInfoComX = label(FormControl::LabelInfoComX);
  LabelProtokoll = label(FormControl::LabelProtokoll);
  GroupBoxInfo = group(FormControl::GroupBoxInfo);
  LabelVorbereiten = label(FormControl::LabelVorbereiten);
  ProgressBarVorbereiten = bar(FormControl::ProgressBarVorbereiten);
  LabelPreLoader = label(FormControl::LabelPreLoader);
  LabelInfoPreLoader = label(FormControl::LabelInfoPreLoader);
  ProgressBarPreLoader = bar(FormControl::ProgressBarPreLoader);
  LabelFlashLoader = label(FormControl::LabelFlashLoader);
  LabelInfoFlashLoader = label(FormControl::LabelInfoFlashLoader);
  ProgressBarFlashLoader = bar(FormControl::ProgressBarFlashLoader);
  LabelFirmware = label(FormControl::LabelFirmware);
  LabelInfoFirmware = label(FormControl::LabelInfoFirmware);
  ProgressBarFirmware = bar(FormControl::ProgressBarFirmware);

  StatusBarText = new QLabel(StatusBar);
  StatusBarText->setObjectName("StatusBarText");
  // Stretch 1 lets the label take the free width of the bar.
  StatusBar->addWidget(StatusBarText, 1);

  LabelFehlergrund->setWordWrap(true);
  LabelFehlergrund->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelFehlergrund->setTextInteractionFlags(Qt::TextSelectableByMouse);  // to copy into a report
  QPalette reasonColours = LabelFehlergrund->palette();
  reasonColours.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
  LabelFehlergrund->setPalette(reasonColours);

  ButtonStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  ButtonStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  ButtonEnde->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  ButtonComDebugInfo->hide();

  // Enter is the logic's to decide (the key preview): no button takes it for itself when it
  // has the focus. Start stays marked as the default.
  for (QPushButton* b : {ButtonStart, ButtonStop, ButtonEnde, ButtonComDebugInfo, ButtonQuellDateiAendern,
                         ButtonEditComX})
    b->setAutoDefault(false);
  ButtonStart->setDefault(true);

  const std::vector<FormControl> tabs = TabOrder(DownloadFormControls());
  // Links neighbours pairwise: for A, B, C the calls are (A, B) and (B, C). Starting at 1 also
  // makes an empty or one-element list do nothing.
  for (size_t i = 1; i < tabs.size(); ++i) setTabOrder(controls_.at(tabs[i - 1]), controls_.at(tabs[i]));
  ButtonStart->setFocus();

  OpenDialogQuellDatei = new QFileDialog(this);
  OpenDialogQuellDatei->setObjectName("OpenDialogQuellDatei");
  OpenDialogQuellDatei->setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile also accepts a typed name that does not exist, so the logic can be handed a path
  // without a file behind it.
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
  Timer->setInterval(static_cast<int>(kStatusTickMs));
  TimerLongUpdate = new QTimer(this);
  TimerLongUpdate->setObjectName("TimerLongUpdate");
  TimerLongUpdate->setInterval(static_cast<int>(kSlowTickMs));
  // Already running during the set-up, unlike Timer, which FormCreate starts; the handler ignores
  // ticks until fReady is set.
  TimerLongUpdate->start();

  connect(ButtonStart, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonStartClick(); }); });
  connect(ButtonStop, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonStopClick(); }); });
  // close() reaches done() by way of QDialog's close event and reject(), so this button follows
  // the same rules as the title bar's close box.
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
    // The box runs an event loop of its own, so timers that are active go on ticking while it is
    // open.
    QMessageBox::critical(this, QApplication::applicationDisplayName(), QString::fromStdString(e.what()));
  } catch (...) {
    // Qt must never see an exception: it would unwind through its event loop.
    QMessageBox::critical(this, QApplication::applicationDisplayName(), QString());
  }
}

void TFormDownload::SetAutoSizeLabel(QLabel* label, const std::string& text) {
  label->setText(QString::fromStdString(text));
  // MakeControl only moved such a label and gave it no size, so it has to be fitted again after
  // each change of text.
  label->adjustSize();
}

void TFormDownload::FormCreate() {
  const WindowView& view = logic_->View();
  setWindowTitle(Q(view.sCaption));

  for (const ControlSpec& spec : DownloadFormControls()) {
    QWidget* control = controls_.at(spec.id);
    // An id without an entry yields the empty text, so such a control is simply shown without a
    // caption.
    const std::string& caption = Text(spec.caption);
    switch (spec.kind) {
      case ControlKind::Group: static_cast<QGroupBox*>(control)->setTitle(Q(caption)); break;
      case ControlKind::Button:
        static_cast<QPushButton*>(control)->setText(Q(caption));
        GrowToFit(control);
        break;
      case ControlKind::Label:
        static_cast<QLabel*>(control)->setText(Q(caption));
        GrowToFit(control);
        break;
      case ControlKind::TextLabel: SetAutoSizeLabel(static_cast<QLabel*>(control), caption); break;
      default: break;
    }
  }
  ButtonComDebugInfo->setVisible(view.fComDebugShown);

  // The first view is on the controls before ticks begin. fReady comes last because both tick
  // handlers return early without it.
  Show();
  Timer->start();
  fReady = true;
}

// isHidden() tells whether the button itself was hidden. isVisible() would not do here: it is also
// false whenever the whole window is not on screen.
void TFormDownload::FormDestroy() { logic_->Destroy(!ButtonComDebugInfo->isHidden()); }

// Not QWidget::show(): this makes no window visible. It runs after each status tick, so it has to
// be cheap and must leave unchanged controls alone.
void TFormDownload::Show() {
  const WindowView& v = logic_->View();
  SetTextIfDiffers(StatusBarText, Q(v.sStatusLine));
  const QString reason = Q(v.sReason);
  if (LabelFehlergrund->text() != reason) {
    LabelFehlergrund->setText(reason);
    LabelFehlergrund->setToolTip(reason);  // in full, should two lines not hold it
  }

  // Enabling comes before disabling because Qt moves the focus on when the focused button is
  // disabled. If Start goes off and Stop comes on, Stop can already receive the focus; in the
  // reverse order it would be passed over.
  const auto buttons = ButtonStates(v.buttons);
  for (const auto& [id, enabled] : buttons)
    if (enabled && !controls_.at(id)->isEnabled()) controls_.at(id)->setEnabled(true);
  for (const auto& [id, enabled] : buttons)
    if (!enabled && controls_.at(id)->isEnabled()) controls_.at(id)->setEnabled(false);

  // The order must match dwBars: 0 prepare, 1 pre-loader, 2 flash loader, 3 firmware. The ranges
  // below have no entry for preparing, so their index is one lower: sRanges[0] belongs to
  // dwBars[1].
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
  if (LabelProtokoll->text() != Q(v.sLinkLabel)) SetAutoSizeLabel(LabelProtokoll, v.sLinkLabel);
  SetTextIfDiffers(LabelInfoComX, Q(v.sPortLabel));
  const QString device = Q(v.sPortDevice);
  if (LabelInfoComX->toolTip() != device) LabelInfoComX->setToolTip(device);

  // A long path keeps its file name: cut in the middle, in full as the tooltip.
  const QString path = Q(v.sContainerPath);
  // The tooltip is compared because the visible text may be shortened and would then differ from
  // the path on every call. The second test catches an empty path with a caption still in the
  // label: tooltip and path are both empty, yet the text must be cleared.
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

bool TFormDownload::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
  // Other keys reach the logic too, as Other. Return and the keypad's Enter count as the same key.
  WindowKey key = WindowKey::Other;
  if (Key == Qt::Key_Return || Key == Qt::Key_Enter) key = WindowKey::Enter;
  if (Key == Qt::Key_Escape) key = WindowKey::Escape;
  if (Key == Qt::Key_F) key = WindowKey::F;
  // The flags are positional, Alt, Ctrl, Shift, and must stay in the order of the fields of
  // KeyModifiers.
  const KeyModifiers held{(Shift & Qt::AltModifier) != 0, (Shift & Qt::ControlModifier) != 0,
                          (Shift & Qt::ShiftModifier) != 0};
  const KeyAnswer answer = logic_->KeyDown(key, held);
  Show();
  return answer == KeyAnswer::Taken;
}

void TFormDownload::ButtonStopClick() {
  logic_->Stop();
  Show();
}

void TFormDownload::ButtonQuellDateiAendernClick() {
  // Begin and End form a pair around the modal dialog. EndFileChoice is also called after a
  // cancel, with an empty optional, so the logic learns that the choice is over.
  const FileDialogSetup setup = logic_->BeginFileChoice();
  QStringList filters;
  for (const auto& filter : setup.filters) filters << Q(filter.first);
  OpenDialogQuellDatei->setNameFilters(filters);
  OpenDialogQuellDatei->setWindowTitle(Q(setup.sTitle));
  OpenDialogQuellDatei->setDefaultSuffix(Q(setup.sDefaultSuffix));
  // The directory is set before the name, so that a bare file name is selected in that directory.
  OpenDialogQuellDatei->setDirectory(Q(setup.sDirectory));
  OpenDialogQuellDatei->selectFile(Q(setup.sFileName));
  // Only ever enlarges: the dialog object is reused, and a size the user has dragged beyond the
  // minimum is kept. Each dimension is treated separately, so a wide but low dialog only gains
  // height.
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
    // The block ends the dialog's life before the logic goes on. The choice is copied out first,
    // and only after OK, since wCOM and dwBaud hold nothing valid otherwise.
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
  // Started again before done, because done may decline to close while a run is still ending, and
  // it is a later tick that then closes the window.
  Timer->start();
  if (closeNow) done(*closeNow);
}

void TFormDownload::TimerLongUpdateTimer() {
  if (!fReady) return;
  logic_->SlowTick();
  Show();
}

void TFormDownload::EndRunAndWait() {
  // False means there is nothing to wait for, so an idle window is torn down without entering an
  // event loop.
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
  // Reached only after RunHasEnded has answered true inside the loop, so the run is not released
  // while it is still going.
  logic_->ReleaseRun();
}

// Every close arrives here: the title bar, the end button, and the status tick with its result.
// While the logic answers WaitForRunEnd, QDialog::done is not called, so the window stays visible
// and Qt drops the close event. The tick that later returns a result calls this again.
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
  // lastKeyPress_ is only compared, never dereferenced. A later press may be a new event at the
  // same address, so the pointer is forgotten at each release and at the ShortcutOverride that Qt
  // sends ahead of a press; otherwise that press would be mistaken for the old one.
  if (type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
    lastKeyPress_ = nullptr;
  } else if (type == QEvent::KeyPress && event != lastKeyPress_) {
    // An unhandled key press travels up to the parents and passes this filter each time;
    // the preview takes it only at its first stop.
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sits on the application and sees events of all its objects. This test leaves out
    // the port and file dialogs, which are windows of their own, and the cast gives null for
    // objects that are not widgets.
    if (widget && widget->window() == this) {
      lastKeyPress_ = event;
      auto* keyEvent = static_cast<QKeyEvent*>(event);
      int key = keyEvent->key();
      // Stays false if the handler throws, so the key then goes on to the control as usual.
      // Returning true ends its delivery.
      bool taken = false;
      Guarded([&] { taken = FormKeyDown(key, keyEvent->modifiers()); });
      return taken;
    }
  }
  return false;
}
