// The text table: exact bytes (UTF-8 umlauts and ß, "&" accelerators), no text for 6510 and
// for ids without an entry.
#include "texts/Texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Looks up TextId values and compares each result with the expected bytes. One test holds exact
// strings for a sample of ids, the other sweeps a range of ids and checks only whether a text
// exists. Ids are plain numbers cast to TextId, so values without an entry can be tried too.
TEST(Texts, IdsGiveTheirExactTexts) {
  struct Case {
    int id;
    std::string text;
  };
  // A hex escape takes in every hex digit after it, so literals are split where a letter from a to
  // f follows, as in "\xB6" "ffnen".
  const std::vector<Case> cases = {
      {6500, "Vantrel - Download"},
      {6508, "Hex-Quell-Datei w\xC3\xA4hlen"},
      {6510, ""},
      {6511, "\xC3\xA4&ndern"},
      {6512, "&Start"},
      {6515, "&\xC3\xA4ndern"},
      {6600, ".fwc"},
      {6612, "COM-Port l\xC3\xA4\xC3\x9F" "t sich nicht \xC3\xB6" "ffnen"},
      {6616, "Fehler: SetCommMast()"},
      {6624, "Der gew\xC3\xBCnschte Zielsystem-Typ wird nicht unterst\xC3\xBCtzt."},
      {6626, "keine Preloader-Daten im der fwc-Datei!"},
      {6631, "Kein Speicher zum \xC3\xB6" "ffnen der Quell-Datei!"},
      {6700, "unbekannter Status"},
      {6706, "Download bereit zum Start"},
      {6707, "Fehler!"},
      {6711, "Die CPU antwortet mit der falschen Kennung!"},
      {6634, "Die Hex-Datei wurde nach der Pr\xC3\xBC" "fung ge\xC3\xA4" "ndert!"},
      {6635, "Antworten passen nicht zu den gesendeten Zeilen"},
      {6636, "Die Verbindung zum Adapter ist abgebrochen \xE2\x80\x94 ist er noch eingesteckt?"},
      {6901, "Flash wird gel\xC3\xB6scht \xE2\x80\xA6"},
      {6902, "Download wird abgebrochen \xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(static_cast<TextId>(c.id)), c.text) << c.id;
}

TEST(Texts, ExactlyTheTableIdsHaveATextAndEveryOtherIdIsEmpty) {
  const std::set<int> ids = {6500, 6501, 6502, 6503, 6504, 6505, 6506, 6508, 6509, 6511, 6512,
                             6513, 6514, 6515, 6520, 6521, 6522, 6523, 6524, 6600, 6610, 6611,
                             6612, 6613, 6614, 6615, 6616, 6617, 6620, 6621, 6624, 6626, 6630,
                             6631, 6632, 6633, 6634, 6635, 6636, 6700, 6701, 6702, 6703, 6704, 6705, 6706, 6707,
                             6711};
  // Checks both directions: a listed id must have a text, and an unlisted one, such as 6507, must
  // have none.
  for (int id = 6400; id <= 6800; ++id) {
    EXPECT_EQ(!Text(static_cast<TextId>(id)).empty(), ids.count(id) == 1) << id;
  }
  // 0, -1 and 99999 lie outside the loop's range.
  for (int id : {0, -1, 6510, 99999}) EXPECT_EQ(Text(static_cast<TextId>(id)), "") << id;
}

}  // namespace
