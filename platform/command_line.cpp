/*
 * Sorts the arguments into options, flags and positionals in one pass against the caller's rules,
 * and judges the line only afterwards. Faults met on the way are noted, not thrown, so a request
 * for help or the version can still return first. Without one, the first fault is thrown, and
 * positionals are counted only on a line that has none.
 */
#include "platform/command_line.h"

#include <optional>

std::string ParsedArgs::Value(const std::string& option, const std::string& fallback) const {
  const auto it = values.find(option);
  return it == values.end() ? fallback : it->second;
}

// Filled for repeatable options only: any other option gives an empty list here even when it was
// given, and is read with Value().
std::vector<std::string> ParsedArgs::All(const std::string& option) const {
  const auto it = repeated.find(option);
  return it == repeated.end() ? std::vector<std::string>{} : it->second;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const ArgRules& rules) {
  ParsedArgs parsed;
  // The first fault is kept, not thrown at once: a --help further on still gets the help.
  std::optional<std::string> fault;
  const auto note = [&fault](const std::string& what) {
    if (!fault) fault = what;
  };

  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      parsed.positionals.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }

    std::string name = a;
    std::string value;
    bool inlineValue = false;
    // Only long names are split, at the first "=": "--port=a=b" gives "--port" and "a=b", while
    // "-o=x" stays whole and is looked up under that name.
    const std::string::size_type eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }

    const bool isHelp = name == "--help" || name == "-h";
    // A command's own option of that name (pack's --version is the container's) comes first.
    const bool isVersion = rules.versionOption && name == "--version" && !rules.valueOptions.count(name);
    if (isHelp || isVersion || rules.flags.count(name)) {
      // "--help=x" lands here too: it counts as a fault and does not ask for the help.
      if (inlineValue) {
        note(name + " takes no value");
        continue;
      }
      if (isHelp)
        parsed.help = true;
      else if (isVersion)
        parsed.version = true;
      else
        parsed.flags.insert(name);
      continue;
    }
    if (!rules.valueOptions.count(name)) {
      note("unknown option " + name);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        note(name + " needs a value");
        break;
      }
      // The next argument is taken whatever it looks like: in "--port --help" the port's value is
      // "--help", and no help is asked for.
      value = args[++i];
    }
    // emplace leaves an existing entry alone, so Value() gives the first value while All() gives
    // the whole list.
    if (rules.repeatable.count(name)) {
      parsed.values.emplace(name, value);
      parsed.repeated[name].push_back(value);
      continue;
    }
    if (!parsed.values.emplace(name, value).second) note(name + " given twice");
  }

  if (parsed.help || parsed.version) return parsed;
  if (fault) throw UsageError(*fault);
  if (parsed.positionals.size() < rules.minPositionals)
    throw UsageError(rules.minPositionals == 1 ? "the file is missing" : "arguments are missing");
  if (parsed.positionals.size() > rules.maxPositionals)
    throw UsageError("unexpected argument '" + parsed.positionals[rules.maxPositionals] + "'");
  return parsed;
}

uint32_t ParseDecimal(const std::string& text, const std::string& what) {
  if (text.empty()) throw UsageError(what + " is empty");
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw UsageError(what + " '" + text + "' is no decimal number");
    // The check after each digit keeps n within 32 bits before the next step, so the largest
    // interim value is 42949672959 and 64 bits cannot overflow, however long the text.
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) throw UsageError(what + " '" + text + "' is too large");
  }
  return static_cast<uint32_t>(n);
}
