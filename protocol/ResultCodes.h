#pragma once
// Result codes of the protocol steps and the two outcomes of a download.
#include <cstdint>
#include <stdexcept>
#include <string>

// What a protocol step ended with; the engine's failure carries one.
enum ResultCode : int32_t {
  E_Ok = 0, E_Abbruch = 1, E_Error = 2, E_Tx0x00 = 3, E_TxData = 4, E_RxCpuId = 5, E_CpuId = 6,
  E_Timeout = 7, E_Quittung = 8, E_Repeat = 9, E_FlashClearTimeout = 10,
  E_FlashClearQuittung = 11, E_PreLoader = 12
};

// The name of a result code ("E_Timeout"), "unbekannt" for any other value.
std::string ErrorName(int32_t nCode);

// A protocol step that failed; what() is the result code's name.
class E_FirmwareDownloadQuelt : public std::runtime_error {
 public:
  explicit E_FirmwareDownloadQuelt(int32_t code) : std::runtime_error(ErrorName(code)), nCode(code) {}
  int32_t nCode;  // a ResultCode
};

// How the whole download ended when it did not complete.
enum DownloadOutcome : int32_t { kDownloadAborted = 1, kDownloadFailed = 2 };

class E_DownloadQuelt : public std::runtime_error {
 public:
  explicit E_DownloadQuelt(int32_t code)
      : std::runtime_error(code == kDownloadAborted ? "download aborted" : "download failed"),
        nCode(code) {}
  int32_t nCode;  // a DownloadOutcome
};
