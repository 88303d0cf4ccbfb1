#pragma once
// What both views of a download share: a block of lines redrawn in place on a terminal, and
// the error texts and beeps that may come from any thread in between.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class TerminalOutput {
 public:
  TerminalOutput(bool terminal, std::FILE* out, std::FILE* err, int columns);
  virtual ~TerminalOutput() = default;

  // One line on the error stream; callable from any thread. On a terminal the drawn block
  // makes room for it and is drawn again below it at the next redraw.
  void Message(const std::string& line);
  void Beep();

 protected:
  // Replaces the block drawn on the terminal by `lines`; nothing when they are what is shown.
  // Call with m_ held.
  void Redraw(const std::vector<std::string>& lines);
  // A line cut to the terminal's width: one that wraps would throw off the next redraw.
  std::string Fitted(std::string line) const;

  std::mutex m_;
  const bool terminal_;
  std::FILE* const out_;
  std::FILE* const err_;
  const int columns_;

 private:
  std::vector<std::string> drawn_;  // the lines now on the terminal
};
