#pragma once
// One download run in a thread of its own: opens the port, scans the container, runs the
// protocol engine and ends with a final status. No failure leaves the thread.
#include <memory>

#include "download/DownloadData.h"
#include "platform/thread_base.h"
#include "ui/MeldungBox.h"

class TThrdDownload : public ThreadBase {
 public:
  // Prepares the data for a run (clears the values of the last one) and starts at once.
  TThrdDownload(TDownloadData* pDownloadData, bool fCreateSuspended = false);
  ~TThrdDownload() override;  // terminate request, wait, discard the container reader

 protected:
  void Execute() override;

 private:
  TDownloadData* pDownloadData;
  std::unique_ptr<TMeldungBox> pMeldungBox;
};
