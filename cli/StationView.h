#pragma once
// What a station run shows: one compact line per port (its stage and percentage, then its
// final status), redrawn in place on a terminal; elsewhere one line per change, each naming
// its port.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/TerminalOutput.h"

struct StationRow {
  std::string port;
  std::string stage;   // "Vorbereiten", "Pre-Loader", "Flash-Loader", "Firmware"
  uint32_t percent = 0;
  bool linked = false;
  std::string status;  // the final status text; "" while the download runs
};

class StationView : public TerminalOutput {
 public:
  StationView(bool terminal, std::FILE* out, std::FILE* err, int columns);

  void Show(const std::vector<StationRow>& rows);

 private:
  std::string TerminalLine(const StationRow& row, size_t portWidth) const;

  std::vector<std::string> plainLast_;  // per port: what its last plain line said
};
