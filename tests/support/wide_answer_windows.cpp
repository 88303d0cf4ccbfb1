// Linked only into the tests' own copies of vantrel-cli and libvantrel_dl.so, never into
// what ships: the copies start with both answer windows widened (answer_windows.h says why),
// so that a test that runs them as a process or a loaded library needs no way to set them.
#include "support/answer_windows.h"

// The mark of a widened copy, as a symbol and as the text it holds, which survives stripping
// and a version script alike: scripts/check-shipped.sh refuses any file that carries it.
extern "C" const char vantrel_test_widened_answer_windows[] = "vantrel-test-only: widened answer windows";

namespace {

struct WidenAtStart {
  WidenAtStart() {
    // Read once, so that no linker drops the mark as unused.
    const volatile char* mark = vantrel_test_widened_answer_windows;
    (void)mark[0];
    g_dwIdentWindowPercent = test_support::kWideAnswerWindowPercent;
    g_dwLineWindowPercent = test_support::kWideAnswerWindowPercent;
  }
};

const WidenAtStart g_widenAtStart;

}  // namespace
