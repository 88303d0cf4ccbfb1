/*
 * Turns a protocol result code into its printable name by table lookup.
 */
#include "protocol/ResultCodes.h"

std::string ErrorName(int32_t nCode) {
  // Order must match the values of ResultCode: code 7 picks "E_Timeout".
  static const char* const kNames[] = {
      "E_Ok",       "E_Abbruch", "E_Error",  "E_Tx0x00",           "E_TxData",
      "E_RxCpuId",  "E_CpuId",   "E_Timeout", "E_Quittung",        "E_Repeat",
      "E_FlashClearTimeout", "E_FlashClearQuittung", "E_PreLoader"};
  if (nCode < 0 || nCode >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0])) return "unbekannt";
  return kNames[nCode];
}
