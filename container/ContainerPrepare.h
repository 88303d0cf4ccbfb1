#pragma once
// Preparing a container for a download, the one way the worker and "vantrel-cli info" do it:
// reader, exists, open, scan, device check, each failure with its text.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/ContainerScan.h"
#include "container/DateiRead.h"
#include "texts/Texts.h"

// The only target type the download knows ("Device" in the header).
extern const char kSupportedDevice[];

enum class PrepareOutcome { Ready, Failed, Terminated };

struct PrepareResult {
  PrepareOutcome outcome = PrepareOutcome::Ready;
  TextId text = TextId::HexFileReadError;  // the message of a failure
  std::string sProblem;                    // what exactly failed, for the command line; may be empty
  uint32_t dwLine = 0;                     // the file's line where the scan failed, from 1
  // What failed and what to do, in the system's German, for the reason a download keeps (the
  // line apart, in dwLine); empty where sProblem is empty.
  std::string sGrund, sWeiter;
  std::exception_ptr error;                // what the scan threw, for a reason in other words
  // The SHA-256 of the file's bytes from its start through the line "#Ende", as the scan read
  // them (lower-case hex; for a container that ends with that line, as pack writes it, the
  // whole file's), once the scan has completed; "" before.
  std::string sSha256;
  ContainerInfo info;  // what the scan found, as far as it got
  // The checked sections of a container that is ready, with the file still open: every target
  // of a run may share this one copy.
  std::shared_ptr<const HeldContainer> held;
};

// The steps, in this order, each ending the preparation when it fails:
//   the reader for sPath is created into pReader   (failure: pReader empty, 6631)
//   the file exists                                (failure: the unopened reader stays; 6632
//                                                   when there is nothing of the name, else
//                                                   6630 with why: a folder, a FIFO, no right)
//   the reader opens it                            (failure: pReader empty, 6630)
//   the scan with `hooks`                          (failure: pReader empty, 6633;
//                                                   terminated: the reader closed, stays)
//   the rest of the file read for its hash         (a change since the scan: pReader empty, 6634)
//   hooks.percent(100) and `scanned`, then the device check (failure: the reader closed, 6624).
// When the container is ready, the file and the sections as checked are in `held` and the
// reader is closed: the transfer sends the very bytes that were checked.
PrepareResult PrepareContainer(const std::string& sPath, std::unique_ptr<TDateiRead>& pReader,
                               const ContainerScanHooks& hooks,
                               const std::function<void()>& scanned = nullptr);

// What the download refuses in a container that prepared well, before it wakes the target:
// a missing section,
// a section without its end marker or end-of-file record, characters behind a checksum or an
// address record that is not two bytes long in the lines the flash loader and the firmware
// send whole, a CPU-ID that the target's answer ("0x%02X")
// can never match. One sentence each; empty when the container can be downloaded.
std::vector<std::string> DownloadRefusals(const ContainerInfo& info);
// The part of those refusals that is about the sections, without the CPU-ID.
std::vector<std::string> SectionRefusals(const ContainerInfo& info);

// The first of those refusals as the download keeps it: the file's line (0 when it has none),
// what is wrong and what to do, in the system's German. Empty sGrund when there is none.
struct RefusalGrund {
  uint32_t dwLine = 0;
  std::string sGrund, sWeiter;
};
RefusalGrund FirstDownloadRefusal(const ContainerInfo& info);
