#include "cli/TerminalOutput.h"

#include <algorithm>

#include "platform/terminal.h"

TerminalOutput::TerminalOutput(bool terminal, std::FILE* out, std::FILE* err, int columns)
    : terminal_(terminal), out_(out), err_(err), columns_(std::max(columns, 20)) {}

void TerminalOutput::Redraw(const std::vector<std::string>& lines) {
  if (lines == drawn_) return;
  std::string text;
  if (!drawn_.empty()) text += "\x1b[" + std::to_string(drawn_.size()) + "A";
  for (const std::string& line : lines) text += "\r\x1b[2K" + line + "\n";
  if (lines.size() < drawn_.size()) text += "\x1b[J";  // a shorter block leaves nothing below it
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  drawn_ = lines;
}

std::string TerminalOutput::Fitted(std::string line) const {
  if (line.size() > static_cast<size_t>(columns_ - 1)) line.resize(static_cast<size_t>(columns_ - 1));
  return line;
}

void TerminalOutput::Message(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_);
  if (terminal_ && !drawn_.empty()) {
    // Clear the block; the next redraw puts it under the message.
    std::fprintf(out_, "\x1b[%zuA\r\x1b[J", drawn_.size());
    std::fflush(out_);
    drawn_.clear();
  }
  std::fprintf(err_, "%s\n", line.c_str());
  std::fflush(err_);
}

void TerminalOutput::Beep() {
  std::lock_guard<std::mutex> lock(m_);
  // A terminal rings; a log should not collect BEL bytes.
  if (IsTerminal(fileno(err_))) {
    std::fputc('\a', err_);
    std::fflush(err_);
  }
}
