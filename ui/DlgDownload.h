#pragma once
// The download window's Qt face: it creates the controls, forwards every event to the
// window's logic (front/DownloadWindowLogic.h) and copies what the logic shows onto the
// controls. It never blocks on the worker: two timers drive the logic's ticks.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "front/DownloadWindowLogic.h"
#include "job/DownloadData.h"

class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class TFileInfo;
class TThrdDownload;

class TFormDownload : public QDialog {
  Q_OBJECT

  // First of all members: the form's own fields below are references into it.
  std::unique_ptr<DownloadWindowLogic> logic_;

 public:
  // Program build: settings beside the executable (or the files `setup` names).
  explicit TFormDownload(QWidget* Owner = nullptr, const ProgramSetup& setup = {});
  // Library build: the log file and the container named by the host ("" selects the
  // log's default and the container used last).
  TFormDownload(QWidget* Owner, const std::string& LogFileName, const std::string& HexFileName);
  // Waits for a run that is still going (see EndRunAndWait), then tears down.
  ~TFormDownload() override;

  // Controls, named as the form names them.
  QStatusBar* StatusBar;
  QLabel* StatusBarText;  // the status bar's one simple panel
  QLabel* LabelFehlergrund;  // why the last run failed, with a next step; empty otherwise
  QPushButton* ButtonStart;
  QPushButton* ButtonStop;
  QPushButton* ButtonEnde;
  QPushButton* ButtonComDebugInfo;  // library build only; hidden unless "ShowComDebugButton"
  QGroupBox* GroupBoxQuellDatei;
  QLabel* LabelPfad;
  QFrame* PanelZielDateiPath;
  QLabel* LabelQuellDateiPath;
  QPushButton* ButtonQuellDateiAendern;
  QGroupBox* GroupBoxComX;
  QLabel* LabelComX;
  QFrame* PanelComX;
  QLabel* LabelInfoComX;
  QLabel* LabelProtokoll;
  QPushButton* ButtonEditComX;
  QGroupBox* GroupBoxInfo;
  QLabel* LabelVorbereiten;
  QProgressBar* ProgressBarVorbereiten;
  QLabel* LabelPreLoader;
  QLabel* LabelInfoPreLoader;
  QProgressBar* ProgressBarPreLoader;
  QLabel* LabelFlashLoader;
  QLabel* LabelInfoFlashLoader;
  QProgressBar* ProgressBarFlashLoader;
  QLabel* LabelFirmware;
  QLabel* LabelInfoFirmware;
  QProgressBar* ProgressBarFirmware;
  QFileDialog* OpenDialogQuellDatei;
  QTimer* Timer;            // 10 ms status tick, on from the end of the set-up
  QTimer* TimerLongUpdate;  // 100 ms slow tick

  // Own fields; those of the logic under the form's names.
  bool fReady = false;
  std::string& sTraceText;
  std::unique_ptr<TFileInfo>& pFileInfo;  // program build only
  std::unique_ptr<TDownloadData>& pDownloadData;
  std::unique_ptr<TThrdDownload>& ThrdDownload;
  std::optional<int32_t>& nLastStatus;  // empty until the first status tick

  // Status line, buttons and port label from the download data now.
  void Update();

  void FormCreate();
  void FormDestroy();
  // Key preview: sees every key press of the window before its controls; true when the
  // window's logic took it, and no control may see it.
  bool FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
  void ButtonStartClick();
  void ButtonStopClick();
  void ButtonQuellDateiAendernClick();
  void ButtonEditComXClick();
  void ButtonComDebugInfoClick();
  void TimerTimer();
  void TimerLongUpdateTimer();

  // Deleting the window while a run goes on: asks the worker to stop and waits for its end,
  // serving its error boxes meanwhile. Harmless when idle.
  void EndRunAndWait();

  bool IsLibrary() const { return logic_->IsLibrary(); }
  const DownloadWindowLogic& Logic() const { return *logic_; }

  // Closing while a run goes on asks the worker to stop and leaves the window open, still
  // working, with its buttons off and the status line saying that the run is being stopped;
  // the status tick that sees the run end closes it.
  void done(int result) override;
  // A close has been asked for and the run has not ended yet.
  bool Closing() const { return logic_->Closing(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TFormDownload(QWidget* Owner, const std::function<std::unique_ptr<TDownloadData>()>& makeData);
  void CreateControls();
  void SetAutoSizeLabel(QLabel* label, const std::string& text);
  // Copies the logic's view onto the controls; a text is set only when it differs.
  void Show();
  template <class Handler>
  void Guarded(Handler handler);

  const QEvent* lastKeyPress_ = nullptr;  // a propagated key press is previewed only once
  std::map<FormControl, QWidget*> controls_;  // every control of the form table
};

// The download window while it exists, else null.
extern TFormDownload* FormDownload;
