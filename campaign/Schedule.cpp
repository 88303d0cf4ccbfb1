/*
 * Draws fault schedules from a seed, turns them into simulator options, and judges finished runs.
 * A schedule is a pure function of seed, number and container shape, so no state passes between
 * calls and several threads may draw at once. Its faults become option pairs for the simulator's
 * command line, and the same pairs serve as the printed text, so a report can be pasted back.
 * After the download, the verdict combines the exit code, the simulator's record and the question
 * whether this schedule had to heal.
 */
#include "campaign/Schedule.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

const char* StageWord(bool firmware) { return firmware ? "firmware" : "flash"; }

std::string Hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

uint8_t Ack(bool firmware) { return firmware ? 0x02 : 0x06; }

// The kinds that put one byte more on the line than was asked for; DrawSchedule keeps them away
// from later lost lines.
bool NotAsked(Fault::Kind k) { return k == Fault::Kind::Stray || k == Fault::Kind::Doubled; }

}  // namespace

std::vector<std::string> Fault::SimArgs() const {
  const std::string where = std::string(StageWord(firmware)) + ":" + std::to_string(line) + ":";
  switch (kind) {
    case Kind::LateAnswer: return {"--line-fault", where + "late=" + std::to_string(ms) + ":1"};
    case Kind::LostAnswer: return {"--line-fault", where + "lost:1"};
    case Kind::LostLine: return {"--line-fault", where + "none:1"};
    case Kind::LateRefusal: return {"--line-fault", where + "late=" + std::to_string(ms) + ",0x15:1"};
    case Kind::Refusal: return {"--line-fault", where + "0x15:1"};
    case Kind::Doubled: return {"--line-fault", where + "twice=" + std::to_string(ms) + ":1"};
    case Kind::Stray: return {"--stray-byte", where + Hex(byte) + ":" + std::to_string(ms)};
    case Kind::Clock: return {"--clock-answer", clock};
  }
  return {};
}

std::string Fault::Text() const {
  const std::vector<std::string> args = SimArgs();
  return args[0] + " " + args[1];
}

// Judge demands a complete, exact download when this is true. Two faults together are never held
// to that, even if each alone would heal.
bool Schedule::Healing() const {
  if (faults.size() != 1) return false;
  switch (faults[0].kind) {
    case Fault::Kind::LateAnswer:
    case Fault::Kind::LostAnswer:
    case Fault::Kind::LostLine:
    case Fault::Kind::LateRefusal:
    case Fault::Kind::Refusal: return true;
    default: return false;
  }
}

std::vector<std::string> Schedule::SimArgs() const {
  std::vector<std::string> args;
  for (const Fault& f : faults) {
    const std::vector<std::string> a = f.SimArgs();
    args.insert(args.end(), a.begin(), a.end());
  }
  return args;
}

std::string Schedule::Text() const {
  std::string text = "#" + std::to_string(number) + " " + std::to_string(baud) + " Bd:";
  for (const Fault& f : faults) text += " " + f.Text();
  return text;
}

Schedule DrawSchedule(uint64_t seed, uint64_t number, const CampaignContainer& container) {
  // The multiplier keeps neighbouring seeds apart: with a plain sum, seed 1 number 2 and seed 2
  // number 1 would draw the same faults. Each draw below advances the generator, so adding or
  // reordering one changes the schedules of every seed.
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + number);
  const auto uniform = [&rng](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  Schedule s;
  s.number = number;
  s.baud = uniform(0, 1) ? 115200 : 9600;
  const uint32_t count = uniform(1, 3);
  // Kinds by weight: the late and lost answers most, as the wire mostly does it.
  const std::vector<std::pair<Fault::Kind, uint32_t>> kinds = {
      {Fault::Kind::LateAnswer, 6}, {Fault::Kind::LostAnswer, 4}, {Fault::Kind::LostLine, 4},
      {Fault::Kind::LateRefusal, 4}, {Fault::Kind::Refusal, 2}, {Fault::Kind::Doubled, 2},
      {Fault::Kind::Stray, 2},       {Fault::Kind::Clock, 1}};
  uint32_t total = 0;
  for (const auto& k : kinds) total += k.second;

  // Rejected candidates are redrawn whole, at most 1000 tries, so a schedule may end with fewer
  // faults than count. The first candidate has nothing to clash with.
  for (int tries = 0; s.faults.size() < count && tries < 1000; ++tries) {
    Fault f;
    // Walks the weights, which add up to 25: a pick of 11 passes LateAnswer (11 - 6 = 5) and
    // LostAnswer (5 - 4 = 1), then lands in LostLine, as 1 < 4.
    uint32_t pick = uniform(0, total - 1);
    for (const auto& k : kinds) {
      if (pick < k.second) {
        f.kind = k.first;
        break;
      }
      pick -= k.second;
    }
    if (f.kind == Fault::Kind::Clock) {
      static const char* const kClock[] = {"none:1", "0x15:1", "late=300:1", "twice=5:1"};
      f.clock = kClock[uniform(0, 3)];
    } else {
      f.firmware = uniform(0, 9) < 6;
      // Both counts include the end-of-file line, so lines is itself a valid line number.
      const uint32_t lines = f.firmware ? container.firmwareLines : container.flashLines;
      // The flash loader's end-of-file line, which the erase follows, gets its own share.
      f.line = !f.firmware && uniform(0, 3) == 0 ? lines : uniform(1, lines);
      switch (f.kind) {
        // Any lateness for one fault alone; with others, within the time answers are awaited.
        case Fault::Kind::LateAnswer: f.ms = uniform(150, count == 1 ? 9000 : kCampaignOwedMs); break;
        case Fault::Kind::LateRefusal: f.ms = uniform(150, kCampaignOwedMs); break;
        case Fault::Kind::Doubled: f.ms = uniform(0, 30); break;
        case Fault::Kind::Stray: {
          f.ms = uniform(0, 30);
          const uint8_t bytes[] = {Ack(f.firmware), 0x15, 0x55};
          f.byte = bytes[uniform(0, 2)];
          break;
        }
        default: break;
      }
    }
    bool fits = true;
    for (const Fault& g : s.faults) {
      const bool lineFaults = f.kind != Fault::Kind::Clock && g.kind != Fault::Kind::Clock;
      if (f.kind == Fault::Kind::Clock && g.kind == Fault::Kind::Clock) fits = false;
      if (!lineFaults || f.firmware != g.firmware) continue;
      // One fault per line: the simulator plays the first that fits an attempt.
      const bool stray = f.kind == Fault::Kind::Stray || g.kind == Fault::Kind::Stray;
      if (f.line == g.line && !stray) fits = false;
      // What no count can see: an unasked byte in the window of a line that was lost.
      const Fault* unasked = NotAsked(f.kind) ? &f : NotAsked(g.kind) ? &g : nullptr;
      const Fault* lost = f.kind == Fault::Kind::LostLine ? &f : g.kind == Fault::Kind::LostLine ? &g : nullptr;
      if (unasked && lost && lost->line >= unasked->line) fits = false;
    }
    if (fits) s.faults.push_back(f);
  }
  return s;
}

namespace {

// What is not exact about one stage's lines; "" when nothing.
std::string StageProblem(const nlohmann::json& stage, const char* name) {
  if (!stage.is_object() || !stage.contains("not_taken")) return std::string(name) + ": no record of its lines";
  std::string problem;
  if (!stage["not_taken"].empty()) problem = std::string(name) + " lines not taken: " + stage["not_taken"].dump();
  // A missing in_order counts as false, so an incomplete record never passes for exact.
  if (!stage.value("in_order", false))
    problem += (problem.empty() ? "" : "; ") + std::string(name) + " lines not taken once each in order";
  return problem;
}

}  // namespace

RunVerdict Judge(const Schedule& schedule, int exitCode, const nlohmann::json& sim) {
  RunVerdict v;
  if (!sim.is_object()) {
    v.why = "no record from the simulator";
  } else {
    std::string why = StageProblem(sim["flashloader"], "flash loader");
    const std::string firmware = StageProblem(sim["firmware"], "firmware");
    if (!firmware.empty()) why += (why.empty() ? "" : "; ") + firmware;
    if (!sim.value("complete", false) || !sim["clock"].is_object())
      why += (why.empty() ? "" : "; ") + std::string("the clock line never came");
    v.why = why;
  }
  v.exact = v.why.empty();
  // A failed exit with lines missing is not wrong, since the program admitted it; only a claimed
  // success is.
  v.wrong = exitCode == 0 && !v.exact;
  v.healingFailed = schedule.Healing() && !(exitCode == 0 && v.exact);
  return v;
}
