#include "cli/ResultRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "cli/Json.h"
#include "cli/Printable.h"
#include "job/DownloadData.h"
#include "platform/calendar.h"
#include "texts/Texts.h"

namespace {

const char* const kStageKeys[3] = {"preloader", "flashloader", "firmware"};

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(Utf8Text(text));
}

const char* Outcome(int32_t nStatus) {
  switch (nStatus) {
    case stBeendet: return "done";
    case stAbgebrochen: return "aborted";
    default: return "failed";
  }
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

std::string PaddedCell(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

std::string SummaryTable(const std::vector<TargetOutcome>& outcomes) {
  const std::vector<std::string> heads = {"port", "CPU id", "result", "error", "time"};
  std::vector<std::vector<std::string>> rows;
  for (const TargetOutcome& o : outcomes) {
    std::string error = o.errorText;
    for (char& c : error)
      if (c == '\n') c = ' ';
    // A target stopped by the user did not fail: whatever code its reason holds (the erase
    // wait it was stopped in, say) is no error of its own.
    if (o.nStatus == stAbgebrochen) {
      error = "abgebrochen";
    } else {
      // The reason's own sentence usually names its code already.
      const std::string code = "(" + o.codeName + ")";
      if (!o.codeName.empty() && error.find(code) == std::string::npos) error += (error.empty() ? "" : " ") + code;
    }
    // The port as typed and the reason (which names the device) may hold control characters.
    rows.push_back({Printable(o.port), o.cpuIdAnswered.empty() ? "-" : o.cpuIdAnswered, Text(StatusTextId(o.nStatus)),
                    error.empty() ? "-" : Printable(error), Seconds(o.seconds)});
  }
  std::vector<size_t> width(heads.size());
  // Widths in characters, so that umlauts do not shift the columns.
  const auto chars = [](const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  };
  for (size_t c = 0; c < heads.size(); ++c) {
    width[c] = chars(heads[c]);
    for (const auto& r : rows) width[c] = std::max(width[c], chars(r[c]));
  }
  std::string table;
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < cells.size(); ++c) {
      const bool last = c + 1 == cells.size();
      text += last ? cells[c] : PaddedCell(cells[c], width[c] + (cells[c].size() - chars(cells[c]))) + "  ";
    }
    table += text + "\n";
  };
  line(heads);
  for (const auto& r : rows) line(r);
  return table;
}


nlohmann::ordered_json RecordJson(const TargetOutcome& t, const ContainerFacts& c, const std::string& host) {
  nlohmann::ordered_json j;
  j["start"] = Iso8601(t.start);
  j["host"] = Utf8Text(host);
  j["port"] = Utf8Text(t.port);
  j["device"] = Utf8Text(t.device);
  j["com"] = t.wCOM;
  j["baud"] = t.baud;
  nlohmann::ordered_json container;
  container["path"] = Utf8Text(c.path);
  container["sha256"] = TextOrNull(t.containerSha256.empty() ? c.sha256 : t.containerSha256);
  container["device"] = Utf8Text(t.header[0]);
  container["version"] = Utf8Text(t.header[1]);
  container["cpu_id"] = Utf8Text(t.header[2]);
  container["ident_nr"] = Utf8Text(t.header[3]);
  j["container"] = container;
  j["outcome"] = Outcome(t.nStatus);
  j["result"] = Text(StatusTextId(t.nStatus));
  j["cpu_id_answered"] = TextOrNull(t.cpuIdAnswered);
  j["code"] = TextOrNull(t.codeName);
  j["error"] = TextOrNull(t.errorText);
  j["error_stage"] = TextOrNull(t.errorStage);
  j["error_line"] = t.errorLine ? nlohmann::ordered_json(t.errorLine) : nlohmann::ordered_json();
  j["seconds"] = std::round(t.seconds * 1000.0) / 1000.0;
  nlohmann::ordered_json stages;
  for (int i = 0; i < 3; ++i) {
    const StageFigures& s = t.stages[i];
    // The engine reports its progress per line, so the share done gives the lines sent.
    const uint64_t sent = static_cast<uint64_t>(s.lines) * std::min<uint32_t>(s.percent, 100) / 100;
    stages[kStageKeys[i]] = {{"lines", s.lines}, {"sent", sent}, {"percent", s.percent}};
  }
  j["stages"] = stages;
  return j;
}

std::string Iso8601(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  const std::tm local = LocalTime(secs);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // The offset from the two broken-down times rather than strftime's %z, which the Windows C
  // library fills with a zone name or nothing.
  const std::tm utc = UtcTime(secs);
  const int dayDiff = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                   : local.tm_yday - utc.tm_yday;
  const long offset = dayDiff * 86400L + (local.tm_hour - utc.tm_hour) * 3600L +
                      (local.tm_min - utc.tm_min) * 60L;
  const long absMin = (offset < 0 ? -offset : offset) / 60;
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(ms < 0 ? ms + 1000 : ms),
                offset < 0 ? '-' : '+', absMin / 60, absMin % 60);
  return out;
}

std::string AppendWhole(File& file, const std::string& text, const LockWaiter& waiter) {
  // Every run that appends holds the lock, so the size seen here is the end this run writes
  // at, and cutting back to it after a failed write cuts nobody else's record.
  if (!waiter) {
    if (!file.Lock(true)) return LastSystemError().message;
  } else {
    const auto start = std::chrono::steady_clock::now();
    while (!file.Lock(false)) {
      if (LastSystemError().value != EWOULDBLOCK) return LastSystemError().message;
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (!waiter(waited)) return "held by another process; the record is not written";
    }
  }
  const auto st = file.Status();
  const bool regular = st && st->type == FileType::Regular;
  const uint64_t before = regular ? st->size : 0;
  std::string lines = text;
  // A record starts on a line of its own, even behind what an earlier run left half written.
  char last = '\n';
  if (before > 0 && file.ReadAt(&last, 1, before - 1) == 1 && last != '\n') lines.insert(0, "\n");

  std::string problem;
  if (!file.WriteAll(lines.data(), lines.size())) problem = LastSystemError().message;
  // A torn record is no record: take the fragment back so the next run starts on whole lines.
  if (!problem.empty() && regular && !file.Truncate(before)) problem += " (a part of the record stays in the file)";
  file.Unlock();
  return problem;
}
