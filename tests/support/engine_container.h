#pragma once
// Test helpers of the protocol engine's tests: Intel HEX records and firmware containers
// made in the test (hex_builder.h), a temporary folder (test_files.h), and the trace texts.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex_builder.h"
#include "test_files.h"

namespace engine_test {

using test_support::ContainerParts;
using test_support::ContainerText;
using test_support::DataRecords;
using test_support::EofRecord;
using test_support::HexRecord;
using test_support::LinearBase;
using test_support::PatternBytes;
using test_support::SmallContainer;

// A temporary folder of the engine tests (test_files.h).
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vantrel-engine") {}
};

using test_support::ReadFile;

// The text fields (sixth field on) of the trace lines written under `function`.
inline std::vector<std::string> TraceTexts(const std::string& log, const std::string& function) {
  std::vector<std::string> texts;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t pos = 0;
    std::vector<std::string> fields;
    for (int i = 0; i < 5; ++i) {
      const size_t tab = line.find('\t', pos);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(pos, tab - pos));
      pos = tab + 1;
    }
    if (fields.size() == 5 && fields[4] == function) texts.push_back(line.substr(pos));
  }
  return texts;
}

}  // namespace engine_test
