#include "texts/Texts.h"

#include <map>

namespace {

// One table for both deliverables. "&" marks the accelerator letter of a caption.
const std::map<int, std::string>& Table() {
  static const std::map<int, std::string> table = {
      {6500, "Vantrel - Download"},
      {6501, "Quell-Datei"},
      {6502, "Information"},
      {6503, "Pfad"},
      {6504, "Pre-Loader"},
      {6505, "Flash-Loader"},
      {6506, "Firmware"},
      {6508, "Hex-Quell-Datei wählen"},
      {6509, "Vorbereiten"},
      // 6510, the label in front of the port text, has no entry on purpose.
      {6511, "ä&ndern"},
      {6512, "&Start"},
      {6513, "&Abbruch"},
      {6514, "&Ende"},
      {6515, "&ändern"},
      {6520, "Ok"},
      {6521, "Abbruch"},
      {6522, "Schnittstelle"},
      {6523, "Baud"},
      {6524, "COM"},
      {6600, ".fwc"},
      {6610, "closed"},
      {6611, "kein COM-Port"},
      {6612, "COM-Port läßt sich nicht öffnen"},
      {6613, "unbekannte Baudrate"},
      {6614, "Fehler: SetCommStat()"},
      {6615, "Fehler: SetCommTimeouts()"},
      {6616, "Fehler: SetCommMast()"},
      {6617, "open"},
      {6620, "keine Verbindung"},
      {6621, "verbunden"},
      {6624, "Der gewünschte Zielsystem-Typ wird nicht unterstützt."},
      {6626, "keine Preloader-Daten im der fwc-Datei!"},
      {6630, "Die Quell-Datei läßt sich nicht öffnen!"},
      {6631, "Kein Speicher zum öffnen der Quell-Datei!"},
      {6632, "Die Hex-Datei existiert nicht!"},
      {6633, "Fehler beim lesen der Hex-Datei!"},
      {6700, "unbekannter Status"},
      {6701, "Download abgebrochen"},
      {6702, "Download mit Fehler abgebrochen"},
      {6703, "keine Hex-Datei"},
      {6704, "Download beendet"},
      {6705, "Download gestartet"},
      {6706, "Download bereit zum Start"},
      {6707, "Fehler!"},
      {6711, "Die CPU antwortet mit der falschen Kennung!"},
  };
  return table;
}

}  // namespace

const std::string& Text(int id) {
  static const std::string empty;
  const auto& table = Table();
  const auto it = table.find(id);
  return it == table.end() ? empty : it->second;
}
