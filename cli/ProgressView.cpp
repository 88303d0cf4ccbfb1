/*
 * Turns download snapshots into bars redrawn in place on a terminal, or into plain lines
 * elsewhere. Show takes the lock and picks the form: TerminalLines builds the full picture anew
 * for Redraw, while ShowPlain compares the snapshot with what it last wrote and prints only
 * changes.
 */
#include "cli/ProgressView.h"

#include <algorithm>

#include "job/DownloadData.h"
#include "platform/terminal.h"
#include "texts/Texts.h"

namespace {

constexpr size_t kLabelWidth = 13;
constexpr int kMinBar = 10;
constexpr int kMaxBar = 40;
// Label, " [", "] ", "100%", two blanks and a range text "[0x000000..0x000000]".
constexpr int kBesideBar = static_cast<int>(kLabelWidth) + 2 + 2 + 4 + 2 + 20;

std::string Padded(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Padded on the left to four characters, so the range texts behind the bars stay aligned.
std::string Percent(uint32_t p) {
  const std::string digits = std::to_string(std::min<uint32_t>(p, 100));
  return std::string(3 - digits.size(), ' ') + digits + "%";
}

}  // namespace

int TerminalColumns(int fd) {
  const int width = TerminalWidth(fd);
  return width > 0 ? width : 80;
}

bool DrawsInPlace(int fd, const char* term) {
  if (!IsTerminal(fd)) return false;
  return term != nullptr && *term != '\0' && std::string(term) != "dumb";
}

ProgressView::ProgressView(bool terminal, std::FILE* out, std::FILE* err, int columns)
    : TerminalOutput(terminal, out, err, columns) {}

std::vector<std::string> ProgressView::TerminalLines(const ProgressSnapshot& s) const {
  // At 80 columns this gives 80 - 1 - 43 = 36 cells, and 50 % fills 18 of them. A narrow terminal
  // still gets 10 cells, so the lines can be too long until Fitted has had them.
  const int barWidth = std::clamp(columns_ - 1 - kBesideBar, kMinBar, kMaxBar);
  std::vector<std::string> lines;
  lines.push_back(s.port + "  " + Text(s.linked ? TextId::Linked : TextId::NotLinked));
  for (int i = 0; i < 4; ++i) {
    const uint32_t p = std::min<uint32_t>(s.percent[i], 100);
    const int filled = static_cast<int>(p * static_cast<uint32_t>(barWidth) / 100);
    std::string line = Padded(Text(StageTextId(kDownloadStages[i])), kLabelWidth) + " [" +
                       std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(barWidth - filled), '-') + "] " + Percent(p);
    // The first stage has no range, so stage i uses range i - 1.
    if (i > 0 && !s.range[i - 1].empty()) line += "  " + s.range[i - 1];
    lines.push_back(line);
  }
  if (!s.phase.empty()) lines.push_back(s.phase);
  for (std::string& line : lines) line = Fitted(line);
  return lines;
}

void ProgressView::Show(const ProgressSnapshot& snapshot) {
  // Held through the whole output, because the plain form reads and updates its remembered state.
  std::lock_guard<std::mutex> lock(m_);
  if (!terminal_) {
    ShowPlain(snapshot);
    return;
  }
  Redraw(TerminalLines(snapshot));
}

void ProgressView::ShowPlain(const ProgressSnapshot& s) {
  const std::string port = s.port + ", " + Text(s.linked ? TextId::Linked : TextId::NotLinked);
  if (!plainStarted_ || port != plainPort_) std::fprintf(out_, "%s\n", port.c_str());
  plainPort_ = port;
  plainStarted_ = true;

  // A bar is worth a line when it passes a tenth, or when its section's range is known.
  for (int i = 0; i < 4; ++i) {
    const uint32_t tenth = std::min<uint32_t>(s.percent[i], 100) / 10;
    const std::string range = i > 0 ? s.range[i - 1] : "";
    const bool rangeChanged = i > 0 && range != plainRange_[i - 1];
    // 37 % to 42 % moves the tenth from 3 to 4 and writes a line; 42 % to 49 % does not. A bar
    // still at 0 matches the initial state and stays silent.
    if (tenth == plainTenth_[i] && !rangeChanged) continue;
    plainTenth_[i] = tenth;
    if (i > 0) plainRange_[i - 1] = range;
    std::string line = Text(StageTextId(kDownloadStages[i])) + " " +
                       std::to_string(std::min<uint32_t>(s.percent[i], 100)) + "%";
    if (!range.empty()) line += " " + range;
    std::fprintf(out_, "%s\n", line.c_str());
  }
  // A step that moves no bar: a line when it begins and at each of its seconds.
  if (s.phase != plainPhase_ && !s.phase.empty()) std::fprintf(out_, "%s\n", s.phase.c_str());
  // Stored even when empty, so the same step text is written again after a pause.
  plainPhase_ = s.phase;
  std::fflush(out_);
}
