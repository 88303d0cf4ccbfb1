#pragma once
// The command line of vantrel-sim.
#include "platform/command_line.h"
#include "sim/SimTarget.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

enum class ImageFormat { IntelHex, Binary };
enum class Verbosity { Quiet, Normal, Verbose };
enum class CutMode { Close, Mute };

struct SimOptions {
  std::string link;
  bool once = false;
  std::optional<uint8_t> cpuId;
  std::string container;
  std::optional<uint64_t> preLoaderBytes;
  std::chrono::milliseconds eraseTime = kDefaultEraseTime;
  std::string imageOut;
  ImageFormat imageFormat = ImageFormat::IntelHex;
  bool json = false;
  uint32_t wireBaud = 0;
  Verbosity verbosity = Verbosity::Normal;
  bool help = false;
  bool version = false;

  FaultAnswer wakeUpFault, eraseFault, clockFault;
  std::vector<LineFault> lineFaults;
  std::vector<StrayByte> strayBytes;
  bool anyOrder = false;
  std::optional<uint64_t> cutAfterBytes;
  CutMode cutMode = CutMode::Close;
};

// `args` without the program name. Throws UsageError naming the option at fault.
SimOptions ParseSimOptions(const std::vector<std::string>& args);

// The target's configuration from the options; `containerCpuId` is the identification the
// container asks for, used when --cpu-id is not given.
SimConfig MakeSimConfig(const SimOptions& options, std::optional<uint8_t> containerCpuId);

extern const char* const kSimHelp;
