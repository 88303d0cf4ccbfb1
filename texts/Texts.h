#pragma once
// The numbered texts of the user interface (German, UTF-8). Read-only.
#include <string>

// Every text of the table by its number; the numbers are written here and nowhere else.
enum class TextId : int {
  WindowTitle = 6500,         // "Vantrel - Download"
  GroupSourceFile = 6501,
  GroupInfo = 6502,
  LabelPath = 6503,
  PreLoader = 6504,
  FlashLoader = 6505,
  Firmware = 6506,
  ChooseHexFile = 6508,
  Preparing = 6509,
  LabelPort = 6510,           // no entry on purpose: the label stays empty
  ButtonChangePort = 6511,
  ButtonStart = 6512,
  ButtonStop = 6513,
  ButtonEnd = 6514,
  ButtonChangeFile = 6515,
  Ok = 6520,
  Cancel = 6521,
  PortDialogTitle = 6522,
  Baud = 6523,
  Com = 6524,
  ContainerExtension = 6600,  // ".fwc"
  PortClosed = 6610,
  PortNone = 6611,
  PortCannotOpen = 6612,
  PortBadBaud = 6613,
  PortSetState = 6614,
  PortSetTimeouts = 6615,
  PortSetMask = 6616,
  PortOpen = 6617,
  NotLinked = 6620,
  Linked = 6621,
  UnsupportedDevice = 6624,
  NoPreLoaderData = 6626,
  SourceCannotOpen = 6630,
  NoReaderMemory = 6631,
  HexFileMissing = 6632,
  HexFileReadError = 6633,
  HexFileChanged = 6634,
  AnswersDoNotMatchLines = 6635,
  PortLost = 6636,
  StatusUnknown = 6700,
  StatusAborted = 6701,
  StatusFailed = 6702,
  StatusNoHexFile = 6703,
  StatusFinished = 6704,
  StatusStarted = 6705,
  StatusReady = 6706,
  ErrorCaption = 6707,        // "Fehler!"
  WrongCpuId = 6711,
  // Texts of our own, outside the original table's numbers.
  PhaseReset = 6900,          // a step that moves no bar: the target's reset
  PhaseErase = 6901,          // and the flash erase
  Stopping = 6902,            // from Abbruch or a close during a run until the run has ended
  ButtonComDebug = 6903,
  FilterContainer = 6910,     // the file dialog's filters: label, then pattern
  FilterContainerPattern = 6911,
  FilterAll = 6912,
  FilterAllPattern = 6913,
  LogPlace = 6914,            // after the reason of a failed run: where its log is
  LogNotWritable = 6915,      // the log cannot be written; followed by its path and the system's why
};

// The text of `id`; the empty text for an id without an entry (6510 among them).
const std::string& Text(TextId id);
