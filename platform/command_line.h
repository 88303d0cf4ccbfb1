#pragma once
// The one reading of a command line that vantrel-cli's commands and vantrel-sim share, so that
// both programs treat --help, --version, a repeated option and an unknown one alike:
//  - "--help" or "-h" anywhere among the options asks for the help text; the rest of the line
//    is then not checked, so a wrong option beside it does not hide the help;
//  - "--version" the same, where the program offers it (and the help wins over it);
//  - a value follows its option as the next argument or after "=" ("--port=COM1");
//  - an option given twice is an error unless it is repeatable; a flag given twice is harmless;
//  - "--" ends the options; a lone "-" and an empty argument are arguments.
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// A command line the program cannot use; the message names what is wrong.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

struct ArgRules {
  std::set<std::string> valueOptions;  // "--port", "-o": take the next argument (or "=value")
  std::set<std::string> flags;         // "--json"
  size_t minPositionals = 0;
  size_t maxPositionals = 0;
  std::set<std::string> repeatable = {};  // value options that may be given more than once
  bool versionOption = false;             // "--version" asks for the program's version
};

struct ParsedArgs {
  std::map<std::string, std::string> values;                 // the first value of each option
  std::map<std::string, std::vector<std::string>> repeated;  // every value of a repeatable one
  std::set<std::string> flags;
  std::vector<std::string> positionals;
  bool help = false;     // nothing else is filled in reliably then
  bool version = false;  // likewise

  bool Has(const std::string& option) const { return values.count(option) != 0; }
  std::string Value(const std::string& option, const std::string& fallback = "") const;
  bool Flag(const std::string& flag) const { return flags.count(flag) != 0; }
  // Every value of a repeatable option, in command-line order.
  std::vector<std::string> All(const std::string& option) const;
};

// Throws UsageError for an unknown option, a missing value, a value after a flag, an option
// given twice that is not repeatable, or a wrong number of positional arguments; not when
// help or the version was asked for.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const ArgRules& rules);

// A decimal number without sign or blanks that fits 32 bits; UsageError naming `what` else.
uint32_t ParseDecimal(const std::string& text, const std::string& what);
