#pragma once
// What the download window shows, on a terminal or in a log: the port line, the four
// progress bars with the range texts, a step that moves no bar ("Flash wird gelöscht … 3 s"),
// and the error texts as they come.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/TerminalOutput.h"

struct ProgressSnapshot {
  std::string port;          // the port's status text
  bool linked = false;       // the link to the target is active
  uint32_t percent[4] = {};  // Vorbereiten, Pre-Loader, Flash-Loader, Firmware
  std::string range[3];      // range texts of pre-loader, flash loader, firmware
  std::string phase;         // a step that moves no bar, with its seconds; "" otherwise
};

class ProgressView : public TerminalOutput {
 public:
  // On a terminal the bars are drawn in place; otherwise one plain line is written per
  // change (the port line, a bar passing a tenth, a range text appearing).
  ProgressView(bool terminal, std::FILE* out, std::FILE* err, int columns);

  void Show(const ProgressSnapshot& snapshot);

 private:
  std::vector<std::string> TerminalLines(const ProgressSnapshot& s) const;
  void ShowPlain(const ProgressSnapshot& s);

  bool plainStarted_ = false;
  std::string plainPort_;
  uint32_t plainTenth_[4] = {};
  std::string plainRange_[3];
  std::string plainPhase_;
};

// The width of the terminal on `fd`, or 80.
int TerminalColumns(int fd);

// Whether the bars can be drawn in place on `fd`: a terminal whose type `term` (the value of
// TERM, null when unset) knows cursor movements. An unset or empty TERM and "dumb" (an editor's
// shell buffer, a serial console) get the plain lines, as a pipe does.
bool DrawsInPlace(int fd, const char* term);
