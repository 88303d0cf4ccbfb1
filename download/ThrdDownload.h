#pragma once
// One download run in a thread of its own: opens the port, scans the container, runs the
// protocol engine and ends with a final status. No failure leaves the thread.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "container/ContainerPrepare.h"
#include "job/DownloadData.h"
#include "platform/thread_base.h"
#include "texts/MeldungBox.h"

class TThrdDownload : public ThreadBase {
 public:
  // Prepares the data for a run (clears the values of the last one) and starts at once; a
  // suspended one runs when its creator calls Start(). `prepared`: the container prepared
  // once for several targets, which the run takes as it is instead of scanning the file.
  TThrdDownload(TDownloadData* pDownloadData, bool fCreateSuspended = false,
                std::shared_ptr<const PrepareResult> prepared = nullptr);
  ~TThrdDownload() override;  // terminate request, wait, discard the container reader

 protected:
  void Execute() override;

 private:
  void Run();                          // the steps of one run; returns at its end
  // Keeps the reason and traces it, shows the error box, then sets the status "failed".
  void Fail(const std::string& sText, const FailureReason& reason);
  void TraceReason();  // program build: the reason of a failed run into the trace

  TDownloadData* pDownloadData;
  std::unique_ptr<TMeldungBox> pMeldungBox;
  std::shared_ptr<const PrepareResult> pGiven;

  // The run waits until the constructor has completed: the thread object is stored only after
  // the thread has begun.
  std::mutex mConstructed;
  std::condition_variable cvConstructed;
  bool fConstructed = false;
};
