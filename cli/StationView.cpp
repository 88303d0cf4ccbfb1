/*
 * Turns the rows of a station run into output while holding the inherited lock m_. On a terminal
 * the rows become aligned lines and go to Redraw as one block; elsewhere a row is printed when its
 * key differs from the one kept in plainLast_. Keys are matched by position, so a port must keep
 * its index from call to call.
 */
#include "cli/StationView.h"

#include <algorithm>

#include "texts/Texts.h"

namespace {

std::string Padded(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

StationView::StationView(bool terminal, std::FILE* out, std::FILE* err, int columns)
    : TerminalOutput(terminal, out, err, columns) {}

std::string StationView::TerminalLine(const StationRow& row, size_t portWidth) const {
  std::string line = Padded(row.port, portWidth) + "  ";
  if (!row.status.empty()) {
    line += row.status;
  } else {
    // The cap at 100 keeps this to three digits, so 3 - digits.size() cannot wrap below zero; 7 is
    // shown as "  7%".
    const std::string digits = std::to_string(std::min<uint32_t>(row.percent, 100));
    line += Padded(row.stage, 13) + std::string(3 - digits.size(), ' ') + digits + "%  " +
            Text(row.linked ? TextId::Linked : TextId::NotLinked);
  }
  return Fitted(line);
}

void StationView::Show(const std::vector<StationRow>& rows) {
  std::lock_guard<std::mutex> lock(m_);
  if (terminal_) {
    size_t portWidth = 0;
    for (const StationRow& r : rows) portWidth = std::max(portWidth, r.port.size());
    std::vector<std::string> lines;
    for (const StationRow& r : rows) lines.push_back(TerminalLine(r, portWidth));
    Redraw(lines);
    return;
  }
  // A port is worth a line when its stage passes a tenth, or when it ends.
  plainLast_.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const StationRow& r = rows[i];
    // The key holds the tenth, the printed line the exact value: 41 and 47 both give "Firmware 4",
    // so only the first prints, and 52 prints again.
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
