// When the progress bars are drawn in place and when plain lines are written.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/ProgressView.h"

namespace {

// Owns both ends of a pseudo-terminal, the master being held open as long as the slave is in use.
// If a step fails, Slave() stays -1, which the test checks before using it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  int Slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(DrawsInPlace, ATerminalDrawsUnlessItsTypeKnowsNoCursorMovements) {
  PseudoTerminal pty;
  ASSERT_GE(pty.Slave(), 0);
  // A null type stands for TERM not being set, which counts like an empty one.
  const struct {
    const char* term;
    bool inPlace;
  } cases[] = {
      {"xterm-256color", true}, {"linux", true}, {"vt100", true},
      {"dumb", false},          {"", false},     {nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DrawsInPlace(pty.Slave(), c.term), c.inPlace) << (c.term ? c.term : "(unset)");
}

TEST(DrawsInPlace, APipeGetsPlainLinesWhateverTheTerminalType) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(DrawsInPlace(fds[1], "xterm"));
  ::close(fds[0]);
  ::close(fds[1]);
}

// The plain form, as TERM=dumb now gets it: whole lines, not one escape byte.
TEST(DrawsInPlace, ThePlainFormWritesNoEscapeSequences) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    // The inner block ends the view before its stream is closed.
    ProgressView view(false, out, out, 80);
    ProgressSnapshot s;
    s.port = "COM1";
    s.percent[0] = 100;
    s.percent[1] = 55;
    s.range[0] = "[0x000000..0x0000FF]";
    view.Show(s);
    view.Message("a message");
    // A changed value between two calls, 55 to 100, where an in-place view would have to redraw.
    s.percent[1] = 100;
    view.Show(s);
  }
  // The stream's buffer and size are only reliable after a flush or close, so this comes before
  // they are read. The buffer is then the caller's to free.
  std::fclose(out);
  const std::string written(text, size);
  ::free(text);
  EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
  // A carriage return alone would also move the cursor back without any escape byte.
  EXPECT_EQ(written.find('\r'), std::string::npos) << written;
  EXPECT_NE(written.find("a message\n"), std::string::npos) << written;
}

}  // namespace
