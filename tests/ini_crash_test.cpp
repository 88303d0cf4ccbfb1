// Settings writes that are killed half-way or that race each other: the file is always a whole
// old or new file, keeps its other lines, and no write of another thread or process is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "settings/Profile.h"
#include "support/settings_temp_dir.h"

namespace {

const std::string kHead = "; Vantrel2 settings\r\n[Vantrel2]\r\n";
const std::string kFirstKeys = "K0=0\r\nK1=0\r\nK2=0\r\nK3=0\r\n";

// Lines after the section, large enough that a write takes a while and a kill often lands in it.
std::string Rest() {
  std::string rest = "\r\n[Filler]\r\n";
  for (int i = 0; i < 3000; ++i) rest += "Zeile" + std::to_string(i) + "=unveraendert\r\n";
  return rest + "[Tail]\r\nend=1\r\n";
}

// Empty when the file is a whole file that one of the writes could have left; else why not.
std::string WhyNotWhole(const std::string& file, const std::string& rest, long& highest) {
  if (file.compare(0, kHead.size(), kHead) != 0) return "head changed";
  if (file.size() < kHead.size() + rest.size() ||
      file.compare(file.size() - rest.size(), rest.size(), rest) != 0) {
    return "lines after the section changed or cut";
  }
  const std::string section = file.substr(kHead.size(), file.size() - kHead.size() - rest.size());
  // Nothing but whole lines "K<0..5>=<digits>" CR LF, each key once.
  std::set<char> keys;
  for (size_t at = 0; at < section.size();) {
    const size_t eol = section.find("\r\n", at);
    if (eol == std::string::npos) return "section does not end in a whole line";
    const std::string line = section.substr(at, eol - at);
    at = eol + 2;
    const std::string digits = line.size() > 3 ? line.substr(3) : "";
    if (line.size() < 4 || line[0] != 'K' || line[1] < '0' || line[1] > '5' || line[2] != '=' ||
        digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 12) {
      return "not a whole key line: " + line;
    }
    if (!keys.insert(line[1]).second) return std::string("key K") + line[1] + " twice";
    highest = std::max(highest, std::stol(digits));
  }
  for (char k : {'0', '1', '2', '3'}) {
    if (!keys.count(k)) return std::string("key K") + k + " lost";
  }
  return "";
}

TEST(SettingsCrash, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.ini";
  const std::string rest = Rest();
  WriteBytes(path, kHead + kFirstKeys + rest);

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 40; ++round) {
    const long firstValue = (round + 1) * 1000000L;  // rising over the rounds
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      TProfile profile("Vantrel2", path);
      for (long i = firstValue;; ++i) {
        profile.PutString("K" + std::to_string(i % 6), std::to_string(i));
        if (ready[1] >= 0) {
          (void)!::write(ready[1], "r", 1);
          ::close(ready[1]);
          ready[1] = -1;
        }
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "writer did not get going";
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    long highest = 0;
    ASSERT_EQ(WhyNotWhole(ReadBytes(path), rest, highest), "") << "after kill " << round;
    EXPECT_GE(highest, firstValue) << "a write that had returned before the kill is gone";
    EXPECT_EQ(IniReadValue(path, "Tail", "end"), "1");
  }

  // A killed writer's lock dies with it, and its temporary file goes with the next write.
  TProfile profile("Vantrel2", path);
  profile.PutString("K0", "42");
  EXPECT_EQ(profile.GetString("K0", ""), "42");
  EXPECT_EQ(std::vector<std::string>{"Vantrel2.ini"},
            [&] {
              std::vector<std::string> names;
              for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                names.push_back(e.path().filename().string());
              }
              return names;
            }());
}

// Each writer sets its own keys; with a lost update some of them would be missing.
void WriteOwnKeys(const std::string& path, const std::string& writer, int count) {
  TProfile profile("Vantrel2", path);
  for (int i = 0; i < count; ++i) {
    profile.PutString(writer + "_" + std::to_string(i), std::to_string(i));
  }
}

void ExpectAllKeys(const std::string& path, const std::vector<std::string>& writers, int count) {
  TProfile profile("Vantrel2", path);
  for (const auto& writer : writers) {
    for (int i = 0; i < count; ++i) {
      const std::string key = writer + "_" + std::to_string(i);
      EXPECT_EQ(profile.GetString(key, "lost"), std::to_string(i)) << key;
    }
  }
  EXPECT_EQ(profile.GetString("Keep", ""), "me");
}

TEST(SettingsCrash, TwoProcessesWritingAtOnceLoseNoKey) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.ini";
  WriteBytes(path, "[Vantrel2]\nKeep=me\n");
  const std::vector<std::string> writers = {"A", "B", "C"};
  constexpr int kKeys = 40;
  std::vector<pid_t> children;
  for (const auto& writer : writers) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      WriteOwnKeys(path, writer, kKeys);
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllKeys(path, writers, kKeys);
}

TEST(SettingsCrash, TwoThreadsWritingAtOnceLoseNoKey) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.ini";
  WriteBytes(path, "[Vantrel2]\nKeep=me\n");
  const std::vector<std::string> writers = {"Window", "Worker"};
  constexpr int kKeys = 40;
  std::vector<std::thread> threads;
  for (const auto& writer : writers) threads.emplace_back(WriteOwnKeys, path, writer, kKeys);
  // Readers meanwhile see a whole file every time.
  TProfile reader("Vantrel2", path);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(reader.GetString("Keep", "torn"), "me");
  for (auto& t : threads) t.join();
  ExpectAllKeys(path, writers, kKeys);
}

}  // namespace
