#pragma once
#include "job/DownloadData.h"
#include "protocol/ResultCodes.h"

// Runs the protocol engine once and turns every failure into aborted (1) or failed (2).
class TDownloadQuelt {
 public:
  explicit TDownloadQuelt(TDownloadData* pDownloadData) : pDownloadData(pDownloadData) {}
  void FirmwareDownload();  // throws only E_DownloadQuelt

 private:
  TDownloadData* pDownloadData;
};
