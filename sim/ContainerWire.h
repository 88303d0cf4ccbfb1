#pragma once
// What a firmware container must produce on the wire when the PC downloads it: the raw
// pre-loader bytes and the texts of the flash-loader and firmware lines, in the order sent.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct ContainerWire {
  std::string fileName;
  std::string cpuIdText;          // the "CPU-ID" header as written
  std::optional<uint8_t> cpuId;   // when that text is "0x" and two upper-case hex digits
  std::string version;
  std::string identNr;
  std::vector<uint8_t> preLoader;
  std::vector<std::string> flashLoaderLines;  // without CR LF
  std::vector<std::string> firmwareLines;     // without CR LF
};

// The container cannot be downloaded to the end; what() says why, in the words of the step
// where the PC would stop.
class ContainerRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prepares the container with the PC's own preparation (the one scan that "info" and the
// download share, and the refusals the download applies before the reset), then reads each
// stage's section as the transfer does, up to its end-of-file record, with the PC's record
// decoder. The simulator keeps no reader of its own, so that it can never be blind to a line
// the PC would refuse or read otherwise. Throws ContainerRefused.
ContainerWire ReadContainerWire(const std::string& fileName);
