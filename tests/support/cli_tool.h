#pragma once
// Test helper of the tests that run vantrel-cli download as a process: the programs, the
// final status lines, settings that shorten the reset, and a generated container.
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/ComDrv.h"
#include "cli_process.h"

namespace cli_test {

inline const std::string kCli = VANTREL_CLI_PATH;
inline const std::string kSim = VANTREL_SIM_PATH;
inline const std::string kFwcGen = VANTREL_FWCGEN_PATH;

inline const char kBeendet[] = "Download beendet";
inline const char kFehler[] = "Download mit Fehler abgebrochen";
inline const char kAbgebrochen[] = "Download abgebrochen";

// Settings that shorten the reset of the target; everything else as the program has it.
inline const char kShortReset[] = "[vantrel-cli]\ndwTimeRtsH0=150\ndwTimeRtsL=20\ndwTimeRtsH1=20\n";

// A port nobody else holds, as a second user would find it after the run: it opens.
inline bool PortOpens(const std::string& device) {
  TComDrv com(1, 38400);
  com.sDevice = device;
  try {
    com.Open();
  } catch (const E_ComDrv&) {
    return false;
  }
  com.Close();
  return true;
}

// A container made by vantrel-fwcgen (with `options`) and the binary image of its firmware.
struct Generated {
  std::string container, firmware;
};
inline Generated Generate(const TempDir& dir, const std::vector<std::string>& options = {}) {
  Generated g{dir / "gen.fwc", dir / "gen-firmware.bin"};
  std::vector<std::string> argv = {kFwcGen, "-o", g.container, "--bin", g.firmware};
  argv.insert(argv.end(), options.begin(), options.end());
  const ProcessResult r = Run(argv);
  if (r.exitCode != 0) throw std::runtime_error("vantrel-fwcgen failed: " + r.err);
  return g;
}

}  // namespace cli_test
