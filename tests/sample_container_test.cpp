// The sample container in examples/ is what it claims to be: a valid container with CR LF
// line ends whose firmware section holds exactly the bytes of sample-firmware.bin.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hex/IntelHexQuelt.h"
#include "container/DateiRead.h"
#include "support/test_files.h"

namespace {

const std::string kExamples = std::string(VANTREL_SOURCE_DIR) + "/examples/";

std::string Slurp(const std::string& path) { return test_support::ReadFile(path); }

// What the reading loop gathers about one section. min and max come from the parser, with max one
// past the last address, so max - min is the length in bytes.
struct Section {
  bool seen = false;
  bool endOfFile = false;  // an end-of-file record stood before the end marker
  std::vector<uint8_t> image;
  uint32_t min = 0, max = 0;
};

TEST(SampleContainer, IsValidAndHoldsTheFirmwareImage) {
  const std::string stored = Slurp(kExamples + "sample.fwc");
  ASSERT_FALSE(stored.empty());
  // Checks the raw bytes and not the lines from the reader, where the line ends may no longer be
  // seen. lf > 0 keeps the index from running below the start.
  for (size_t lf = stored.find('\n'); lf != std::string::npos; lf = stored.find('\n', lf + 1)) {
    ASSERT_TRUE(lf > 0 && stored[lf - 1] == '\r') << "LF without CR at byte " << lf;
  }

  TDateiRead reader(kExamples + "sample.fwc");
  reader.Open();
  TIntelHexQuelt hex(true);
  std::map<std::string, std::string> header;
  std::map<std::string, Section> sections;
  // Points into the map while a section is being read and is null between sections. Entries of a
  // std::map do not move, so adding others leaves the pointer valid.
  Section* open = nullptr;
  std::string line;
  do {
    line = reader.ReadLine();
    // open is still set when the "#Ende ..." line of a section arrives, so the parser gets that
    // marker too and has to take it without throwing.
    if (open) {
      const uint8_t type = hex.ParseLine(line);  // throws on any bad record
      if (type == 1) open->endOfFile = true;
      // Data after the end-of-file record is left out of the image.
      if (type == 0 && !open->endOfFile) {
        // Records in rising order without gaps: each one moves the end by its length.
        if (!open->image.empty()) {
          // If the end stood at 0x110, a record of 16 bytes must move it to 0x120. A gap would
          // give more than bSize, an overlap less. The first record has no earlier end to compare
          // with.
          ASSERT_EQ(hex.GetMax() - open->max, hex.bSize) << line;
        }
        open->max = hex.GetMax();
        open->image.insert(open->image.end(), hex.pData(), hex.pData() + hex.bSize);
      }
    }
    if (line.rfind("#Start ", 0) == 0) {
      open = &sections[line.substr(7)];
      open->seen = true;
      hex.Start();
    } else if (line.rfind("#Ende ", 0) == 0) {
      // The end marker must name the section that is open. An unknown name adds a new entry to the
      // map, whose address differs, so it fails as well.
      ASSERT_EQ(open, &sections[line.substr(6)]);
      // The range has to be taken before Reset() prepares the parser for the next section.
      open->min = hex.GetMin();
      open->max = hex.GetMax();
      hex.Reset();
      open = nullptr;
    } else if (line[0] == '#' && line.find('=') != std::string::npos) {
      // Splits at the first '=' and drops the '#': "#Device=1" becomes the key "Device" with the
      // value "1".
      header[line.substr(1, line.find('=') - 1)] = line.substr(line.find('=') + 1);
    }
  } while (line != "#Ende");

  EXPECT_EQ(header["Device"], "1");
  EXPECT_EQ(header["CPU-ID"], "0xC5");
  EXPECT_FALSE(header["Version"].empty());
  EXPECT_FALSE(header["IdentNr"].empty());

  for (const char* name : {"PreLoader", "FlashLoader", "Firmware"}) {
    SCOPED_TRACE(name);
    // A section missing from the file is created empty here, and seen is then false.
    const Section& s = sections[name];
    EXPECT_TRUE(s.seen);
    EXPECT_TRUE(s.endOfFile);
    // Stops the test before the unsigned subtractions below could wrap around.
    ASSERT_LT(s.min, s.max);
  }
  const uint32_t preLoader = sections["PreLoader"].max - sections["PreLoader"].min;
  const uint32_t flashLoader = sections["FlashLoader"].max - sections["FlashLoader"].min;
  const Section& firmware = sections["Firmware"];
  EXPECT_TRUE(preLoader >= 24 && preLoader < 100) << preLoader;
  EXPECT_TRUE(flashLoader >= 200 && flashLoader < 1000) << flashLoader;
  EXPECT_GE(firmware.max - firmware.min, 2048u);

  const std::string bin = Slurp(kExamples + "sample-firmware.bin");
  // The address range is as long as the collected bytes, so the image has no holes and can be
  // compared with the plain binary byte by byte.
  EXPECT_EQ(firmware.max - firmware.min, firmware.image.size());
  EXPECT_EQ(firmware.image, std::vector<uint8_t>(bin.begin(), bin.end()));
}

}  // namespace
