#include "texts/Texts.h"

#include <map>

namespace {

// One table for both deliverables. "&" marks the accelerator letter of a caption.
const std::map<TextId, std::string>& Table() {
  static const std::map<TextId, std::string> table = {
      {TextId::WindowTitle, "Vantrel - Download"},
      {TextId::GroupSourceFile, "Quell-Datei"},
      {TextId::GroupInfo, "Information"},
      {TextId::LabelPath, "Pfad"},
      {TextId::PreLoader, "Pre-Loader"},
      {TextId::FlashLoader, "Flash-Loader"},
      {TextId::Firmware, "Firmware"},
      {TextId::ChooseHexFile, "Hex-Quell-Datei wählen"},
      {TextId::Preparing, "Vorbereiten"},
      // 6510, the label in front of the port text, has no entry on purpose.
      {TextId::ButtonChangePort, "ä&ndern"},
      {TextId::ButtonStart, "&Start"},
      {TextId::ButtonStop, "&Abbruch"},
      {TextId::ButtonEnd, "&Ende"},
      {TextId::ButtonChangeFile, "&ändern"},
      {TextId::Ok, "Ok"},
      {TextId::Cancel, "Abbruch"},
      {TextId::PortDialogTitle, "Schnittstelle"},
      {TextId::Baud, "Baud"},
      {TextId::Com, "COM"},
      {TextId::ContainerExtension, ".fwc"},
      {TextId::PortClosed, "closed"},
      {TextId::PortNone, "kein COM-Port"},
      {TextId::PortCannotOpen, "COM-Port läßt sich nicht öffnen"},
      {TextId::PortBadBaud, "unbekannte Baudrate"},
      {TextId::PortSetState, "Fehler: SetCommStat()"},
      {TextId::PortSetTimeouts, "Fehler: SetCommTimeouts()"},
      {TextId::PortSetMask, "Fehler: SetCommMast()"},
      {TextId::PortOpen, "open"},
      {TextId::NotLinked, "keine Verbindung"},
      {TextId::Linked, "verbunden"},
      {TextId::UnsupportedDevice, "Der gewünschte Zielsystem-Typ wird nicht unterstützt."},
      {TextId::NoPreLoaderData, "keine Preloader-Daten im der fwc-Datei!"},
      {TextId::SourceCannotOpen, "Die Quell-Datei läßt sich nicht öffnen!"},
      {TextId::NoReaderMemory, "Kein Speicher zum öffnen der Quell-Datei!"},
      {TextId::HexFileMissing, "Die Hex-Datei existiert nicht!"},
      {TextId::HexFileReadError, "Fehler beim lesen der Hex-Datei!"},
      // The container on disk is no longer the one that was checked: nothing more of it is sent.
      {TextId::HexFileChanged, "Die Hex-Datei wurde nach der Prüfung geändert!"},
      // The target's answers and the lines sent cannot be matched one to one any more.
      {TextId::AnswersDoNotMatchLines, "Antworten passen nicht zu den gesendeten Zeilen"},
      // The port went away during a run: an adapter pulled, a driver that gave up.
      {TextId::PortLost, "Die Verbindung zum Adapter ist abgebrochen — ist er noch eingesteckt?"},
      {TextId::StatusUnknown, "unbekannter Status"},
      {TextId::StatusAborted, "Download abgebrochen"},
      {TextId::StatusFailed, "Download mit Fehler abgebrochen"},
      {TextId::StatusNoHexFile, "keine Hex-Datei"},
      {TextId::StatusFinished, "Download beendet"},
      {TextId::StatusStarted, "Download gestartet"},
      {TextId::StatusReady, "Download bereit zum Start"},
      {TextId::ErrorCaption, "Fehler!"},
      {TextId::WrongCpuId, "Die CPU antwortet mit der falschen Kennung!"},
      {TextId::PhaseReset, "Zielsystem wird zurückgesetzt \u2026"},
      {TextId::PhaseErase, "Flash wird gelöscht \u2026"},
      {TextId::Stopping, "Download wird abgebrochen \u2026"},
      {TextId::ButtonComDebug, "ComDebug"},
      {TextId::FilterContainer, "Hex-Datei (*.fwc)"},
      {TextId::FilterContainerPattern, "*.fwc"},
      {TextId::FilterAll, "alle Dateien (*.*)"},
      {TextId::FilterAllPattern, "*.*"},
      {TextId::LogPlace, "Protokoll:"},
      {TextId::LogNotWritable, "Das Protokoll kann nicht geschrieben werden:"},
  };
  return table;
}

}  // namespace

const std::string& Text(TextId id) {
  static const std::string empty;
  const auto& table = Table();
  const auto it = table.find(id);
  return it == table.end() ? empty : it->second;
}
