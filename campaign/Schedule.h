#pragma once
// One schedule of the fault campaign: the faults a simulated target plays in one download,
// drawn from a seed so that any schedule can be run again alone; and the verdict on a run,
// judged from the simulator's own record of the lines it took.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The small container every run downloads: how many lines its two line stages have, with
// their end-of-file lines.
struct CampaignContainer {
  uint32_t flashLines = 7;
  uint32_t firmwareLines = 14;
};

struct Fault {
  enum class Kind {
    LateAnswer,   // the right answer, late
    LostAnswer,   // the line taken, its answer lost
    LostLine,     // the line lost on the way: nothing taken, nothing answered
    LateRefusal,  // 0x15, late: the line not taken
    Refusal,      // 0x15 at once
    Doubled,      // the right answer twice
    Stray,        // a byte nobody asked for, right after a line's answer
    Clock,        // the clock line's one answer missing, wrong, late or doubled
  };
  Kind kind = Kind::LateAnswer;
  bool firmware = true;  // the stage; false: the flash loader
  uint32_t line = 1;     // from 1
  uint32_t ms = 0;       // lateness, or the gap behind the answer
  uint8_t byte = 0;      // the stray byte
  std::string clock;     // the clock's answer, as vantrel-sim takes it

  // The simulator's options that play it.
  std::vector<std::string> SimArgs() const;
  std::string Text() const;
};

struct Schedule {
  uint64_t number = 0;
  uint32_t baud = 9600;
  std::vector<Fault> faults;

  // One fault that the five attempts exist for: the download must complete, exact.
  bool Healing() const;
  std::vector<std::string> SimArgs() const;
  std::string Text() const;
};

// The answers awaited longest after a window: a late answer within it never leaves the
// line at hand; schedules with a lost line keep their late answers inside it.
constexpr uint32_t kCampaignOwedMs = 5500;

// Schedule `number` of the campaign with `seed`: one to three faults over both line stages,
// the flash loader's end-of-file line and the clock, at 9600 or 115200 Bd. The same seed and
// number give the same schedule. Faults that no count of answers can tell apart are not drawn
// together: a byte nobody asked for (stray or doubled) before a line of the same stage that is
// lost on the way; while the target answers at once, the byte too many stands for the answer
// of each line after it in turn, and the lost line's missing answer evens the count.
Schedule DrawSchedule(uint64_t seed, uint64_t number, const CampaignContainer& container);

struct RunVerdict {
  bool exact = false;     // the target took every line once, in order, and its clock was set
  bool wrong = false;     // exit 0 without an exact download
  bool healingFailed = false;
  std::string why;        // what was not exact
};

// `exitCode` of vantrel-cli; `sim` the simulator's summary of the download (null when there
// is none).
RunVerdict Judge(const Schedule& schedule, int exitCode, const nlohmann::json& sim);
