/*
 * Turns the argument list into a SimOptions and that into the SimConfig the simulated target runs
 * on. ParseSimOptions lets ParseArgs sort the arguments by the rules given to it, converts the
 * values with the small parsers above it, and checks combinations of options last, when all of
 * them have been read. Bad input ends in a UsageError, so a returned SimOptions has passed these
 * checks. MakeSimConfig runs later, once the container's identification byte is known, and checks
 * nothing again.
 */
#include "sim/SimOptions.h"

#include <algorithm>
#include <cctype>

// The header's extern declaration gives this pointer external linkage, which a const object at
// namespace scope would otherwise lack. The defaults in the text are typed by hand while the code
// uses kDefaultEraseTime and kDefaultCpuId, so a change to one of them has to be made here too.
const char* const kSimHelp = R"(Usage: vantrel-sim [OPTIONS]

Plays the boot loader of a Vantrel target on a pseudo-terminal: answers the wake-up byte
0x00 with the CPU identification, takes the pre-loader as raw bytes, acknowledges the flash
loader's Intel HEX lines with 0x06, reports the flash erase with 0x02, acknowledges the
firmware lines with 0x02 and the clock line with 0x06. Checks every byte it receives and
prints a summary of every download. Without --link it prints the device path on stdout.

Options:
  --link PATH            make PATH a symbolic link to the pseudo-terminal (removed at exit)
  --container FILE       check every byte and line against what FILE must produce on the
                         wire; also gives the pre-loader length and the CPU identification
  --preloader-bytes N    the pre-loader is N raw bytes (without --container; with neither,
                         the pre-loader ends at the first ':' after a pause of 250 ms)
  --cpu-id N             the identification byte to answer (default: the container's
                         CPU-ID, else 0xC5); another value than the container's plays a
                         wrong processor
  --erase-ms MS          time the flash erase takes (default 2000)
  --image-out FILE       write the flash image of each download: Intel HEX for *.hex,
                         binary from the lowest to the highest address for *.bin
  --json                 one JSON object per download on stdout
  --wire-baud N          delay each answer as if the bytes went over a line at N baud
                         (10 bits a byte): a line is answered when its last byte would
                         have arrived, and the answer takes its own byte's time back
  --once                 end after the first download; exit code 0 only if it was complete
                         and clean
  --quiet                print violations and errors only
  --verbose              also print every line and answer
  --help                 this text
  --version              the program's version

Fault injection (ANSWER is "none" for a line lost on the way (no answer, nothing taken),
"lost" for a line taken whose answer is lost, a byte such as 0x15 to answer instead,
"late=MS" for the right byte MS milliseconds late, "late=MS,BYTE" for BYTE that late (a
late refusal with 0x15), or "twice[=MS]" for the right byte twice, MS apart; ":M" after
it limits the fault to the first M occasions, without it the fault acts every time):
  --wakeup-answer ANSWER[:M]   the answer to the wake-up byte 0x00 (a byte here is a
                               wrong CPU identification)
  --line-fault STAGE:K:ANSWER[:M]
                               the answer to line K (1-based) of STAGE "flash" or
                               "firmware", for the PC's first M attempts at it; the
                               target refuses a line it answers with "none" or a byte
                               the PC does not take, and expects it again. Repeatable.
  --stray-byte STAGE:K:BYTE[:MS]
                               send BYTE unasked, MS (default 0) milliseconds after
                               the answer to line K of STAGE (after the line when it
                               gets none), once per download. Repeatable.
  --any-order                  with --container: take every valid line of the stage in
                               whatever order it comes, as a boot loader that writes
                               what it gets; the summary names the lines not taken
  --erase-answer ANSWER[:M]    the erase report (0xF8 is the alternative report; late=MS
                               reports after MS instead of --erase-ms; M counts erases)
  --clock-answer ANSWER[:M]    the answer to the clock line (M counts clock lines)
  --cut-after N                a pulled cable: after N received bytes close the line (the
                               PC's port hangs up) and exit with code 3
  --mute-after N               a pulled cable on a port that stays: after N received bytes
                               take and answer nothing more, until terminated (exit code 3)

Checks: every HEX line's syntax, checksum and CR LF ending; with --container every
pre-loader byte and every line; the clock line's framing, checksum and date (the day of
the week included). A violation is reported on stderr with the line number or byte offset;
the target refuses such a line with 0x15, stops answering after a corrupt pre-loader, and
answers a faulty clock line with 0x15.

Output: the device path (without --link) and the JSON lines on stdout; progress, the text
summary and violations on stderr.

Exit codes: 0 no violation (with --once: the download was also complete), 1 a violation
was seen, 2 usage or setup error, 3 the line was cut (--cut-after, --mute-after),
4 with --once: the download ended incomplete without a violation.
)";

namespace {

// Reads an unsigned number in decimal, or in hexadecimal after 0x, and throws UsageError for an
// empty text, a sign, a space or any other stray character. A leading zero does not mean octal:
// "010" is 10. `max` must be at least 15, the largest digit, because the range check subtracts the
// digit from it.
uint64_t ParseNumber(const std::string& option, const std::string& text, uint64_t max) {
  uint64_t value = 0;
  size_t pos = 0;
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and is then refused at its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  if (pos >= text.size()) throw UsageError(option + ": \"" + text + "\" is not a number");
  for (; pos < text.size(); ++pos) {
    // The cast keeps a negative char out of std::tolower, where it would be undefined behaviour.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      throw UsageError(option + ": \"" + text + "\" is not a number");
    // The test comes before the multiplication, so the value cannot overflow even with max at
    // UINT64_MAX. With max 255 and value 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while
    // digit 6 gives 24 and 256 is refused.
    if (value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
      throw UsageError(option + ": " + text + " is larger than " + std::to_string(max));
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

// One hour, the upper limit for the times given in milliseconds.
constexpr uint64_t kMaxMs = 3600 * 1000;

// ANSWER[:M]
FaultAnswer ParseAnswer(const std::string& option, const std::string& text) {
  FaultAnswer answer;
  std::string what = text;
  // No form of ANSWER contains a colon itself, so the first one starts the count.
  // "late=500,0x15:2" splits into "late=500,0x15" and 2. Without a colon, `times` keeps the
  // default of FaultAnswer.
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    what = text.substr(0, colon);
    answer.times = static_cast<uint32_t>(ParseNumber(option, text.substr(colon + 1), 0xFFFFFFFFu));
    if (answer.times == 0) throw UsageError(option + ": the count after ':' must be at least 1");
  }
  if (what == "none") {
    answer.kind = FaultAnswer::Kind::None;
  } else if (what == "lost") {
    answer.kind = FaultAnswer::Kind::Lost;
  } else if (what == "twice" || what.rfind("twice=", 0) == 0) {
    answer.kind = FaultAnswer::Kind::Twice;
    // Text longer than "twice" has the '=' at index 5 and its number from index 6. "twice=" with
    // nothing behind it reaches ParseNumber as an empty text and is refused.
    if (what.size() > 5) answer.delay = std::chrono::milliseconds(ParseNumber(option, what.substr(6), kMaxMs));
  } else if (what.rfind("late=", 0) == 0) {
    answer.kind = FaultAnswer::Kind::Late;
    const size_t comma = what.find(',');
    // The delay lies between "late=" and the comma, or the end of the text. In "late=500,0x15" the
    // comma is at index 8, so three characters from index 5 are read.
    answer.delay = std::chrono::milliseconds(ParseNumber(option, what.substr(5, comma == std::string::npos ? std::string::npos : comma - 5), kMaxMs));
    if (comma != std::string::npos) {
      // The flag tells a byte given by the user from the default content of `byte`, since 0 is a
      // valid byte too.
      answer.lateByte = true;
      answer.byte = static_cast<uint8_t>(ParseNumber(option, what.substr(comma + 1), 0xFF));
    }
  } else if (!what.empty() && std::isdigit(static_cast<unsigned char>(what[0]))) {
    // A leading digit is enough to choose this branch, so "0x1G" is reported by ParseNumber as not
    // a number, while a misspelt word gets the list of accepted forms below.
    answer.kind = FaultAnswer::Kind::Byte;
    answer.byte = static_cast<uint8_t>(ParseNumber(option, what, 0xFF));
  } else {
    throw UsageError(option + ": \"" + text + "\" is not none, lost, a byte, late=MS[,BYTE] or twice[=MS]");
  }
  return answer;
}

LineFault ParseLineFault(const std::string& option, const std::string& text) {
  const size_t first = text.find(':');
  // When the first colon is missing, npos is carried over, so the one test below covers both
  // colons.
  const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) throw UsageError(option + ": \"" + text + "\" is not STAGE:K:ANSWER[:M]");
  LineFault fault;
  const std::string stage = text.substr(0, first);
  if (stage == "flash")
    fault.stage = Stage::FlashLoader;
  else if (stage == "firmware")
    fault.stage = Stage::Firmware;
  else
    throw UsageError(option + ": the stage is \"flash\" or \"firmware\", not \"" + stage + "\"");
  fault.line = static_cast<uint32_t>(ParseNumber(option, text.substr(first + 1, second - first - 1), 0xFFFFFFFFu));
  if (fault.line == 0) throw UsageError(option + ": lines are counted from 1");
  fault.answer = ParseAnswer(option, text.substr(second + 1));
  return fault;
}

// STAGE:K:BYTE[:MS]
StrayByte ParseStrayByte(const std::string& option, const std::string& text) {
  // Splits at every colon and keeps empty parts. "flash:3:0x06:" therefore has four parts, and the
  // empty last one is refused as a number rather than taken as a missing delay.
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t colon = text.find(':', from);
    parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  // This check must come before the parts are indexed: parts[0] to parts[2] are read without
  // another test, and parts[3] only when there are four.
  if (parts.size() < 3 || parts.size() > 4) throw UsageError(option + ": \"" + text + "\" is not STAGE:K:BYTE[:MS]");
  StrayByte stray;
  if (parts[0] == "flash")
    stray.stage = Stage::FlashLoader;
  else if (parts[0] == "firmware")
    stray.stage = Stage::Firmware;
  else
    throw UsageError(option + ": the stage is \"flash\" or \"firmware\", not \"" + parts[0] + "\"");
  stray.line = static_cast<uint32_t>(ParseNumber(option, parts[1], 0xFFFFFFFFu));
  if (stray.line == 0) throw UsageError(option + ": lines are counted from 1");
  stray.byte = static_cast<uint8_t>(ParseNumber(option, parts[2], 0xFF));
  if (parts.size() == 4) stray.delay = std::chrono::milliseconds(ParseNumber(option, parts[3], kMaxMs));
  return stray;
}

// Only `text` is lowered for the comparison, so `tail` must be given in lower case.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  // Without this test a short text would put the start iterator before its beginning.
  if (text.size() < tail.size()) return false;
  return std::equal(text.end() - static_cast<std::ptrdiff_t>(tail.size()), text.end(), tail.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

SimOptions ParseSimOptions(const std::vector<std::string>& args) {
  ArgRules rules;
  // The spellings here have to match those in the Has, Value, Flag and All calls below. An option
  // that may come several times also belongs in `repeatable` and is read with All instead of
  // Value.
  rules.valueOptions = {"--link",       "--container",    "--preloader-bytes", "--cpu-id",
                        "--erase-ms",   "--image-out",    "--wire-baud",       "--wakeup-answer",
                        "--line-fault", "--erase-answer", "--clock-answer",    "--cut-after",
                        "--mute-after",  "--stray-byte"};
  rules.flags = {"--once", "--json", "--quiet", "--verbose", "--any-order"};
  rules.repeatable = {"--line-fault", "--stray-byte"};
  rules.versionOption = true;
  const ParsedArgs p = ParseArgs(args, rules);

  SimOptions o;
  o.help = p.help;
  o.version = p.version;
  // Leaves the other fields at their defaults, so a bad value next to --help, such as --cpu-id
  // 999, is not reported here.
  if (o.help || o.version) return o;

  if (p.Has("--link")) {
    o.link = p.Value("--link");
    // An empty link means that the option was not given, so an explicit empty value is refused
    // instead of passing for its absence. The container name below follows the same rule.
    if (o.link.empty()) throw UsageError("--link needs a path");
  }
  o.once = p.Flag("--once");
  // The optional keeps "not given" apart from an explicit 0, which is a valid identification byte.
  if (p.Has("--cpu-id")) o.cpuId = static_cast<uint8_t>(ParseNumber("--cpu-id", p.Value("--cpu-id"), 0xFF));
  if (p.Has("--container")) {
    o.container = p.Value("--container");
    if (o.container.empty()) throw UsageError("--container needs a file name");
  }
  if (p.Has("--preloader-bytes"))
    o.preLoaderBytes = ParseNumber("--preloader-bytes", p.Value("--preloader-bytes"), 0xFFFFFFFFu);
  if (p.Has("--erase-ms"))
    o.eraseTime = std::chrono::milliseconds(ParseNumber("--erase-ms", p.Value("--erase-ms"), kMaxMs));
  if (p.Has("--image-out")) {
    o.imageOut = p.Value("--image-out");
    // The file name alone decides the format, in either case of letters: "out.HEX" is Intel HEX.
    // Another ending is an error, not a silent default.
    if (EndsWithNoCase(o.imageOut, ".hex"))
      o.imageFormat = ImageFormat::IntelHex;
    else if (EndsWithNoCase(o.imageOut, ".bin"))
      o.imageFormat = ImageFormat::Binary;
    else
      throw UsageError("--image-out: the file name ends in .hex (Intel HEX) or .bin (binary)");
  }
  o.json = p.Flag("--json");
  if (p.Has("--wire-baud")) {
    o.wireBaud = static_cast<uint32_t>(ParseNumber("--wire-baud", p.Value("--wire-baud"), 100000000));
    // 0 is the default of wireBaud when the option is absent, so it cannot be given as a rate.
    if (o.wireBaud == 0) throw UsageError("--wire-baud must be at least 1");
  }
  if (p.Has("--wakeup-answer")) o.wakeUpFault = ParseAnswer("--wakeup-answer", p.Value("--wakeup-answer"));
  for (const std::string& fault : p.All("--line-fault"))
    o.lineFaults.push_back(ParseLineFault("--line-fault", fault));
  for (const std::string& stray : p.All("--stray-byte")) o.strayBytes.push_back(ParseStrayByte("--stray-byte", stray));
  o.anyOrder = p.Flag("--any-order");
  if (p.Has("--erase-answer")) o.eraseFault = ParseAnswer("--erase-answer", p.Value("--erase-answer"));
  if (p.Has("--clock-answer")) o.clockFault = ParseAnswer("--clock-answer", p.Value("--clock-answer"));
  // Both options write to cutAfterBytes, so only one may be present. After this check the loop
  // below sets the count and its mode at most once.
  if (p.Has("--cut-after") && p.Has("--mute-after"))
    throw UsageError("give --cut-after or --mute-after once");
  for (const char* cut : {"--cut-after", "--mute-after"}) {
    if (!p.Has(cut)) continue;
    o.cutAfterBytes = ParseNumber(cut, p.Value(cut), UINT64_MAX);
    if (*o.cutAfterBytes == 0) throw UsageError(std::string(cut) + " must be at least 1");
    // The conversion to std::string makes this a comparison of the text; two const char pointers
    // would be compared by address.
    o.cutMode = std::string(cut) == "--cut-after" ? CutMode::Close : CutMode::Mute;
  }

  const bool quiet = p.Flag("--quiet"), verbose = p.Flag("--verbose");
  if (quiet && verbose) throw UsageError("--quiet and --verbose exclude each other");
  o.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
  // The combinations are checked after all options are read, so their order on the command line
  // does not matter.
  if (o.anyOrder && o.container.empty())
    throw UsageError("--any-order needs --container, whose lines it names");
  // This tests whether the option was given, not its value, so --preloader-bytes 0 beside
  // --container is refused as well.
  if (!o.container.empty() && o.preLoaderBytes)
    throw UsageError("--preloader-bytes is for use without --container, which knows the pre-loader");
  return o;
}

// Copies what the target itself needs. The link, the output settings and cutMode are not part of
// SimConfig's assignments here and stay with the holder of the options.
SimConfig MakeSimConfig(const SimOptions& o, std::optional<uint8_t> containerCpuId) {
  SimConfig config;
  // --cpu-id wins over the container, and the container over kDefaultCpuId. With --cpu-id 0x10 and
  // a container asking for 0xC5 the result is 0x10. An identification of 0 counts as given in both
  // places.
  config.cpuId = o.cpuId ? *o.cpuId : containerCpuId.value_or(kDefaultCpuId);
  config.preLoaderBytes = o.preLoaderBytes;
  config.eraseTime = o.eraseTime;
  config.wireBaud = o.wireBaud;
  config.wakeUpFault = o.wakeUpFault;
  config.eraseFault = o.eraseFault;
  config.clockFault = o.clockFault;
  config.lineFaults = o.lineFaults;
  config.strayBytes = o.strayBytes;
  config.anyOrder = o.anyOrder;
  config.cutAfterBytes = o.cutAfterBytes;
  return config;
}
