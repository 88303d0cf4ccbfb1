#include "cli/StationView.h"

#include <unistd.h>

#include <algorithm>

#include "texts/Texts.h"

namespace {

std::string Padded(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

StationView::StationView(bool terminal, std::FILE* out, std::FILE* err, int columns)
    : terminal_(terminal), out_(out), err_(err), columns_(std::max(columns, 20)) {}

std::string StationView::TerminalLine(const StationRow& row, size_t portWidth) const {
  std::string line = Padded(row.port, portWidth) + "  ";
  if (!row.status.empty()) {
    line += row.status;
  } else {
    const std::string digits = std::to_string(std::min<uint32_t>(row.percent, 100));
    line += Padded(row.stage, 13) + std::string(3 - digits.size(), ' ') + digits + "%  " +
            Text(row.linked ? TextId::Linked : TextId::NotLinked);
  }
  // A line that wraps would throw off the cursor moves of the next redraw.
  if (line.size() > static_cast<size_t>(columns_ - 1)) line.resize(static_cast<size_t>(columns_ - 1));
  return line;
}

void StationView::Show(const std::vector<StationRow>& rows) {
  std::lock_guard<std::mutex> lock(m_);
  if (terminal_) {
    size_t portWidth = 0;
    for (const StationRow& r : rows) portWidth = std::max(portWidth, r.port.size());
    std::vector<std::string> lines;
    for (const StationRow& r : rows) lines.push_back(TerminalLine(r, portWidth));
    if (lines == lastLines_ && drawn_ == lines.size()) return;
    std::string text;
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
    for (const std::string& line : lines) text += "\r\x1b[2K" + line + "\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    drawn_ = lines.size();
    lastLines_ = lines;
    return;
  }
  // A port is worth a line when its stage passes a tenth, or when it ends.
  plainLast_.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const StationRow& r = rows[i];
    const std::string said =
        r.status.empty() ? r.stage + " " + std::to_string(std::min<uint32_t>(r.percent, 100) / 10) : r.status;
    if (said == plainLast_[i]) continue;
    plainLast_[i] = said;
    if (r.status.empty())
      std::fprintf(out_, "%s: %s %u%%\n", r.port.c_str(), r.stage.c_str(),
                   static_cast<unsigned>(std::min<uint32_t>(r.percent, 100)));
    else
      std::fprintf(out_, "%s: %s\n", r.port.c_str(), r.status.c_str());
  }
  std::fflush(out_);
}

void StationView::Message(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_);
  if (terminal_ && drawn_ > 0) {
    // Clear the lines; the next Show draws them again under the message.
    std::fprintf(out_, "\x1b[%zuA\r\x1b[J", drawn_);
    std::fflush(out_);
    drawn_ = 0;
  }
  std::fprintf(err_, "%s\n", line.c_str());
  std::fflush(err_);
}

void StationView::Beep() {
  std::lock_guard<std::mutex> lock(m_);
  if (::isatty(fileno(err_))) {
    std::fputc('\a', err_);
    std::fflush(err_);
  }
}
