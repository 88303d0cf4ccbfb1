#pragma once
// Result codes of the protocol steps and the two outcomes of a download.
#include <cstdint>
#include <string>

enum : int32_t {
  E_Ok = 0, E_Abbruch = 1, E_Error = 2, E_Tx0x00 = 3, E_TxData = 4, E_RxCpuId = 5, E_CpuId = 6,
  E_Timeout = 7, E_Quittung = 8, E_Repeat = 9, E_FlashClearTimeout = 10,
  E_FlashClearQuittung = 11, E_PreLoader = 12
};

class E_FirmwareDownloadQuelt {
 public:
  explicit E_FirmwareDownloadQuelt(int32_t code) : nCode(code) {}
  int32_t nCode;
};

class E_DownloadQuelt {
 public:
  explicit E_DownloadQuelt(int32_t code) : nCode(code) {}
  int32_t nCode;  // 1 aborted by the user, 2 failed
};

// The name of a result code ("E_Timeout"), "unbekannt" for any other value.
std::string ErrorName(int32_t nCode);
