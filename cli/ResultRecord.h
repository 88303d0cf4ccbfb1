#pragma once
// The record of one target's download: the summary table's row, the JSON object of --report
// and --json.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file.h"

struct StageFigures {
  uint32_t lines = 0;    // lines of the section, its end line included
  uint32_t percent = 0;  // how far the stage came
};

struct TargetOutcome {
  std::string port;          // as given on the command line
  std::string device;        // what it resolved to, links followed
  uint16_t wCOM = 0;
  uint32_t baud = 0;
  std::chrono::system_clock::time_point start;
  double seconds = 0;
  int32_t nStatus = 0;       // the download's final status
  std::string cpuIdAnswered;  // the target's identification byte, "" when none came
  std::string errorText;     // why it failed; "" when it did not or nobody said
  std::string codeName;      // the result code's name ("E_CpuId"), "" when none
  std::string errorStage;
  uint32_t errorLine = 0;
  std::string header[4];     // Device, Version, CPU-ID, IdentNr of the container
  std::string containerSha256;  // of the container as this run's scan read it; "" without a scan
  StageFigures stages[3];    // pre-loader, flash loader, firmware
};

struct ContainerFacts {
  std::string path;    // absolute
  std::string sha256;  // lower-case hex; "" when the file could not be read
};

nlohmann::ordered_json RecordJson(const TargetOutcome& t, const ContainerFacts& container,
                                  const std::string& host);

// The table at the end of a station run: port, CPU id answered, result, the failure's text
// and result code, duration; one line each, the first naming the columns.
std::string SummaryTable(const std::vector<TargetOutcome>& outcomes);

// "2026-03-01T14:05:09.250+01:00", in the local time zone.
std::string Iso8601(std::chrono::system_clock::time_point t);

// Called while another process holds the report's lock, with the time waited so far; it waits a
// little itself (the lock is tried again when it returns) and returns false to give up.
using LockWaiter = std::function<bool(std::chrono::milliseconds waited)>;

// Appends `text` (whole lines) to `file` (opened to append) under an exclusive lock, so that
// records of runs at the same time never interleave, and on a line of its own. A write that
// fails (a full disk) leaves the file as it was before. Without a waiter the lock is waited for
// as long as it is held. "" when done, else the reason.
std::string AppendWhole(File& file, const std::string& text, const LockWaiter& waiter = {});
