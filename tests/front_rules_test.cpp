// The port dialog's rules and the library call's rules, without a toolkit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/LibraryCall.h"
#include "front/PortChoice.h"
#include "settings/Profile.h"
#include "support/test_files.h"

namespace {

using test_support::WriteFile;

// Runs the port dialog's logic and the planning of a library call on plain values and checks what
// comes out. For the dialog, a test writes a [port] section, builds PortChoiceLogic on it, then
// reads lists and selections from the object and the stored keys through a second TProfile. The
// library call's tests fill in facts, ask for a plan and compare its flags, without the fixture.
// Within the fixture, Profile must come before Key, since it writes the file that Key reads.
class PortChoiceTest : public ::testing::Test {
 protected:
  // Replaces port.ini and the fixture's TProfile, so a case starts from its own keys. The
  // reference is good only until the next call, which destroys the object it refers to.
  TProfile& Profile(const std::string& keys) {
    WriteFile(dir / "port.ini", "[port]\r\n" + keys);
    profile = std::make_unique<TProfile>("port", dir / "port.ini");
    return *profile;
  }
  std::string Key(const std::string& key) const { return TProfile("port", dir / "port.ini").GetString(key, "<none>"); }

  test_support::TempDir dir{"vantrel-front"};
  std::unique_ptr<TProfile> profile;
};

TEST_F(PortChoiceTest, ListsAndSelectionsComeFromTheSettingsAndAreWrittenBack) {
  using V = std::vector<std::string>;
  // The rates double, beginning at twice StartBaud: 9600 with AnzahlBaud=3 gives 19200, 38400,
  // 76800. A selection outside its list becomes -1: ItemComX=5 with two ports, or ItemBaud=10
  // where ten rates end at index 9. MaxComX of 0 or "drei" and AnzahlBaud of -3 give an empty
  // list, and the selection in it is -1 too.
  struct Case {
    const char* keys;
    V ports, rates;
    int port, rate;
    const char* itemComX;
    const char* itemBaud;
  } cases[] = {
      {"", {"COM1", "COM2", "COM3", "COM4"},
       {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "76800", "153600"}, 0, 7, "0", "7"},
      {"StartBaud=9600\r\nAnzahlBaud=3\r\nItemBaud=2\r\n", {"COM1", "COM2", "COM3", "COM4"},
       {"19200", "38400", "76800"}, 0, 2, "0", "2"},
      {"MaxComX=2\r\nItemComX=5\r\nItemBaud=10\r\n", {"COM1", "COM2"},
       {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "76800", "153600"}, -1, -1, "-1", "-1"},
      {"MaxComX=0\r\nAnzahlBaud=-3\r\n", {}, {}, -1, -1, "-1", "-1"},
      {"MaxComX=drei\r\nItemComX=-1\r\n", {}, {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "76800", "153600"},
       -1, 7, "-1", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    PortChoiceLogic logic(Profile(c.keys));
    EXPECT_EQ(logic.ports, c.ports);
    EXPECT_EQ(logic.rates, c.rates);
    EXPECT_EQ(logic.nPortIndex, c.port);
    EXPECT_EQ(logic.nRateIndex, c.rate);
    EXPECT_EQ(Key("ItemComX"), c.itemComX);
    EXPECT_EQ(Key("ItemBaud"), c.itemBaud);
    // Building the logic is enough to put these three keys into the file, also where the case left
    // them out.
    EXPECT_NE(Key("MaxComX"), "<none>");
    EXPECT_NE(Key("StartBaud"), "<none>");
    EXPECT_NE(Key("AnzahlBaud"), "<none>");
    EXPECT_EQ(Key("ComX"), "<none>") << "only OK writes the choice";
  }
}

TEST_F(PortChoiceTest, OkTakesTheSelectedPortAndTheTypedRate) {
  // wCOM is the list index plus one: index 2 is COM3, and no selection (-1) gives 0. The typed
  // text decides the rate, not the index: 57600 wins although index 7 stands for 38400. "
  // 115200x" is read as 115200, and text without a number gives 0.
  struct Case {
    int port, rate;
    const char* rateText;
    uint16_t wCOM;
    uint32_t dwBaud;
  } cases[] = {
      {0, 7, "38400", 1, 38400}, {2, 5, "9600", 3, 9600}, {1, 7, "57600", 2, 57600},
      {-1, 3, "", 0, 0},         {0, 3, "schnell", 1, 0}, {3, -1, "  115200x", 4, 115200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rateText);
    PortChoiceLogic logic(Profile(""));
    const PortChoice choice = logic.Ok(c.port, c.rate, c.rateText);
    EXPECT_EQ(choice.wCOM, c.wCOM);
    EXPECT_EQ(choice.dwBaud, c.dwBaud);
    EXPECT_EQ(Key("ComX"), std::to_string(c.wCOM));
    EXPECT_EQ(Key("Baud"), std::to_string(c.dwBaud));
    EXPECT_EQ(Key("ItemComX"), std::to_string(c.port));
    EXPECT_EQ(Key("ItemBaud"), std::to_string(c.rate));
  }
}

TEST(PortDialogEnter, AFocusedButtonPressesItselfAnywhereElseOk) {
  struct Case {
    PortDialogControl focus, pressed;
  } cases[] = {
      {PortDialogControl::Ok, PortDialogControl::Ok},
      {PortDialogControl::Cancel, PortDialogControl::Cancel},
      {PortDialogControl::PortList, PortDialogControl::Ok},
      {PortDialogControl::RateList, PortDialogControl::Ok},
      {PortDialogControl::Other, PortDialogControl::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(PortChoiceLogic::EnterPresses(c.focus), c.pressed) << static_cast<int>(c.focus);
}

// ---------------------------------------------------------------------------------------------

TEST(LibraryCallRules, ThreadApplicationOwnerAndTexts) {
  struct Case {
    const char* name;
    QtLibraryCallFacts facts;
    std::string display;  // what the display check says
    bool refused;
    const char* refusalPart;
    bool makes, texts, owner;
  };
  // The seven flags are passed by position, in the order of the assignments below; a swapped pair
  // would still compile.
  auto facts = [](bool exists, bool windows, bool onAppThread, bool madeBefore, bool onThatThread, bool ownerGiven,
                  bool ownerIsWindow) {
    QtLibraryCallFacts f;
    f.fApplicationExists = exists;
    f.fApplicationShowsWindows = windows;
    f.fCallerOnApplicationThread = onAppThread;
    f.fLibraryMadeOneBefore = madeBefore;
    f.fCallerOnThatThread = onThatThread;
    f.fOwnerGiven = ownerGiven;
    f.fOwnerIsHostWindow = ownerIsWindow;
    return f;
  };
  // The toolkit texts go in only where the library makes the application; a Qt host's own is left
  // as it is. An owner that is not a window of the host is dropped without refusing the call.
  const Case cases[] = {
      {"first call of a host without Qt", facts(false, false, false, false, false, false, false), "", false, "", true, true, false},
      {"again on the same thread", facts(false, false, false, true, true, false, false), "", false, "", true, true, false},
      {"then from another thread", facts(false, false, false, true, false, false, false), "", true, "wrong thread", false, false, false},
      {"no display", facts(false, false, false, false, false, false, false), "kein Bildschirm (no display): X", true,
       "kein Bildschirm (no display): X", false, false, false},
      {"an owner where no window can exist", facts(false, false, false, false, false, true, false), "", false, "", true, true, false},
      {"a Qt host on its thread", facts(true, true, true, false, false, false, false), "", false, "", false, false, false},
      {"a Qt host's window as owner", facts(true, true, true, false, false, true, true), "", false, "", false, false, true},
      {"a Qt host's pointer to something else", facts(true, true, true, false, false, true, false), "", false, "", false, false, false},
      {"a Qt host, another thread", facts(true, true, false, false, false, true, true), "", true, "wrong thread", false, false, false},
      {"a console-only Qt host", facts(true, false, true, false, false, false, false), "", true, "QApplication", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtLibraryCallFacts f = c.facts;
    int asked = 0;
    f.noDisplayReason = [&] {
      ++asked;
      return c.display;
    };
    const LibraryCallPlan plan = PlanQtLibraryCall(f);
    EXPECT_EQ(plan.fRefuse, c.refused);
    if (c.refused) {
      // rfind from position 0 matches only at the very start, so the fixed words must come first,
      // also before the display's own reason.
      EXPECT_EQ(plan.sRefusal.rfind("vantrel_dl: DownloadStart: ", 0), 0u) << plan.sRefusal;
      EXPECT_NE(plan.sRefusal.find(c.refusalPart), std::string::npos) << plan.sRefusal;
    }
    EXPECT_EQ(plan.fMakeApplication, c.makes);
    EXPECT_EQ(plan.fInstallToolkitTexts, c.texts);
    EXPECT_EQ(plan.fUseOwner, c.owner);
    // With an application present the display must not be asked at all. A refusal for the wrong
    // thread may come without asking, hence "at most" and not "exactly" one.
    EXPECT_LE(asked, c.facts.fApplicationExists ? 0 : 1) << "the display is asked only before making one";
  }
}

TEST(LibraryCallRules, Win32TakesOnlyALiveWindowOfTheHostAsOwner) {
  const struct {
    bool given, hostWindow, uses;
  } cases[] = {{false, false, false}, {true, false, false}, {true, true, true}};
  // A pointer that is given but is no window of the host, {true, false}, is ignored: the call goes
  // on without an owner.
  for (const auto& c : cases) {
    const LibraryCallPlan plan = PlanWin32LibraryCall({c.given, c.hostWindow});
    EXPECT_FALSE(plan.fRefuse);
    EXPECT_FALSE(plan.fMakeApplication);
    EXPECT_FALSE(plan.fInstallToolkitTexts);
    EXPECT_EQ(plan.fUseOwner, c.uses) << c.given << c.hostWindow;
  }
}

TEST(LibraryCallRules, ANullNameIsTheEmptyName) {
  // A null pointer has to be caught before a std::string is made from it, which the language does
  // not allow.
  EXPECT_EQ(LibraryName(nullptr), "");
  EXPECT_EQ(LibraryName(""), "");
  EXPECT_EQ(LibraryName("/tmp/ä b.fwc"), "/tmp/ä b.fwc");
}

}  // namespace
