// Linked only into the tests' own copies of vantrel-cli and libvantrel_dl.so, never into
// what ships: the copies start with both answer windows widened (answer_windows.h says why),
// so that a test that runs them as a process or a loaded library needs no way to set them.
#include "support/answer_windows.h"

namespace {

struct WidenAtStart {
  WidenAtStart() {
    g_dwIdentWindowPercent = test_support::kWideAnswerWindowPercent;
    g_dwLineWindowPercent = test_support::kWideAnswerWindowPercent;
  }
};

const WidenAtStart g_widenAtStart;

}  // namespace
