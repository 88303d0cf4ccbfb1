#pragma once
// The command line of one subcommand: options with a value, flags, and positional arguments.
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Exit codes of the tool, the same for every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAborted = 3;

// A command line the subcommand cannot use; the message names what is wrong.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

struct ArgRules {
  std::set<std::string> valueOptions;  // "--port", "-o": take the next argument (or "=value")
  std::set<std::string> flags;         // "--json"
  size_t minPositionals = 0;
  size_t maxPositionals = 0;
};

struct ParsedArgs {
  std::map<std::string, std::string> values;                 // the first value of each option
  std::map<std::string, std::vector<std::string>> repeated;  // every value of a repeatable one
  std::set<std::string> flags;
  std::vector<std::string> positionals;
  bool help = false;  // --help or -h anywhere: the rest is not checked

  bool Has(const std::string& option) const { return values.count(option) != 0; }
  std::string Value(const std::string& option, const std::string& fallback = "") const;
  bool Flag(const std::string& flag) const { return flags.count(flag) != 0; }
  // Every value of a repeatable option, in command-line order.
  std::vector<std::string> All(const std::string& option) const;
};

// Throws UsageError for an unknown option, a missing value, an option given twice (unless it
// is repeatable) or a wrong
// number of positional arguments. "--" ends the options.
// `repeatable` names value options that may be given more than once.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const ArgRules& rules,
                     const std::set<std::string>& repeatable = {});

// A decimal number without sign or blanks that fits 32 bits; UsageError naming `what` else.
uint32_t ParseDecimal(const std::string& text, const std::string& what);
