#pragma once
// Test helper of the settings tests: a fresh directory per test, removed afterwards, and
// whole-file reads and writes by bytes (test_files.h).
#include <string>

#include "test_files.h"

class SettingsTempDir : public test_support::TempDir {
 public:
  SettingsTempDir() : test_support::TempDir("vantrel-settings") {}
};

inline std::string ReadBytes(const std::string& path) { return test_support::ReadFile(path); }

// Writes what it can, like a plain stream: some tests write where writing fails on purpose.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  try {
    test_support::WriteFile(path, bytes);
  } catch (const std::runtime_error&) {
  }
}

using test_support::PathExists;
