// Scans a firmware container the way the preparation scan does (percentage before every line,
// every record of a section decoded, section markers and header lines noted) and reports the
// speed of reading container text and the peak memory of the process.
//
// usage: vantrel-reader-bench FILE.fwc [repeats]
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hex/IntelHexQuelt.h"
#include "container/DateiRead.h"

namespace {

// Figures gathered in one pass over the container. The firmware fields stay 0 when the file has no
// firmware section markers.
struct ScanResult {
  uint64_t lines = 0;
  uint64_t records = 0;
  uint64_t percentSum = 0;   // keeps the per-line queries from being optimised away
  uint64_t positionSum = 0;
  uint32_t firmwareMin = 0, firmwareMax = 0;
  int32_t firmwareStart = 0;
};

const std::string kEnde = "#Ende";
// Scan compares these names with the whole line, so a marker with trailing text still switches
// decoding but leaves the firmware fields untouched.
const std::string kStartFirmware = "#Start Firmware";
const std::string kEndeFirmware = "#Ende Firmware";

ScanResult Scan(const std::string& path) {
  ScanResult r;
  TDateiRead reader(path);
  if (!reader.Exists()) throw E_DateiRead(2);
  reader.Open();
  TIntelHexQuelt hex(true);
  std::string line;
  do {
    r.percentSum += static_cast<uint64_t>(reader.GetPercent());
    line = reader.ReadLine();
    ++r.lines;
    // This test comes before the marker handling, so a "#Start " line is not itself decoded: Start
    // runs only further down, and decoding begins with the next line.
    if (hex.IsActive()) {
      if (hex.ParseLine(line) != TIntelHexQuelt::kNoRecord) ++r.records;
    }
    const int32_t position = reader.GetPosition();
    r.positionSum += static_cast<uint64_t>(position);
    if (!line.empty() && line[0] == '#') {
      // The trailing space in both prefixes matters: the bare "#Ende" fails the six-character
      // comparison, resets nothing and ends the loop instead.
      if (line.compare(0, 7, "#Start ") == 0) {
        if (line == kStartFirmware) r.firmwareStart = position;
        hex.Start();
      } else if (line.compare(0, 6, "#Ende ") == 0) {
        if (line == kEndeFirmware) {
          // The range has to be fetched before the Reset below, which every section end runs
          // through.
          r.firmwareMin = hex.GetMin();
          r.firmwareMax = hex.GetMax();
        }
        hex.Reset();
      } else if (const size_t eq = line.find('='); eq != std::string::npos) {
        // For "#Abc=12", eq is 4, so the key is the 3 characters "Abc" and the value "12".
        const std::string key = line.substr(1, eq - 1);
        const std::string value = line.substr(eq + 1);
        (void)key;
        (void)value;
      }
    }
  } while (line != kEnde);
  reader.Close();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.fwc [repeats]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  // atoi gives 0 for text that is no number; raising it to 1 guarantees one scan, so best is a
  // measured time below.
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot find %s\n", path.c_str());
    return 1;
  }
  const double megabytes = static_cast<double>(st.st_size) / 1e6;

  double best = 1e30;
  ScanResult r;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
      r = Scan(path);
    } catch (const E_DateiRead& e) {
      std::fprintf(stderr, "read error code %d\n", static_cast<int>(e.nCode));
      return 1;
    } catch (const E_IntelHexQuelt& e) {
      std::fprintf(stderr, "record error code %d\n", static_cast<int>(e.nCode));
      return 1;
    } catch (const E_IntelHexEmptyLine&) {
      std::fprintf(stderr, "empty line in a section\n");
      return 1;
    }
    // The time covers the whole of Scan, including opening and closing the file.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("lines %llu, records %llu, firmware start %d, range [0x%06X..0x%06X]\n",
              static_cast<unsigned long long>(r.lines), static_cast<unsigned long long>(r.records),
              static_cast<int>(r.firmwareStart), r.firmwareMin, r.firmwareMax);
  std::printf("checks %llu %llu\n", static_cast<unsigned long long>(r.percentSum),
              static_cast<unsigned long long>(r.positionSum));
  std::printf("scan %.3f s, %.1f MB of text, %.0f MB/s\n", best, megabytes, megabytes / best);
  // Linux reports ru_maxrss in KiB, hence the 1024; it is the peak over all repeats, not of a
  // single scan.
  std::printf("peak RSS %.2f MiB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
