#pragma once
// Where a running download stands, read from the progress the worker and the engine leave in
// the record. Two steps move no bar for seconds: the target's reset (about 2 s) and the
// flash erase (up to 15 s); the window shows a sign of life for them.
#include <cstdint>
#include <string>

class TDownloadData;

enum class RunPhase {
  NotRunning,  // no run, or its final status is set
  Preparing,   // the container is being scanned
  Reset,       // the target is woken and asked for its CPU id
  Transfer,    // lines or bytes go over the wire
  Erase,       // the flash loader is through; the target erases its flash
};

// The values the phase is read from, so that a test can give them directly.
struct RunProgress {
  int32_t nStatus = 0;
  uint32_t dwVorbereiten = 0, dwPreLoader = 0, dwFlashLoader = 0, dwFirmware = 0;
  uint32_t dwZeilenFlashLoader = 0;
};

RunProgress ProgressOf(const TDownloadData& data);
RunPhase PhaseOf(const RunProgress& progress);

// What the status line adds for a phase that moves no bar ("" for the others).
std::string PhaseText(RunPhase phase);
