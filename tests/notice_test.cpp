// Error boxes and beeps through the process-wide hooks: recorded in tests, blocking their
// caller until confirmed, and on stderr when no hook is installed.
#include "platform/notice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/notice_recorder.h"
#include "support/settings_temp_dir.h"
#include "texts/MeldungBox.h"
#include "texts/Texts.h"

namespace {

// Catches what is written to stderr (fd 2) while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& file) : file_(file) {
    ::fflush(stderr);
    // The copy keeps the real stderr open while fd 2 points at the file. A value of 0 or more also
    // tells Restore() that there is something to put back.
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    // Ends the capture before reading: whatever goes to stderr after the first Text() is no longer
    // in the file.
    Restore();
    return ReadBytes(file_);
  }

 private:
  void Restore() {
    // Text() and the destructor both come here. The second call finds -1 and leaves, so the saved
    // descriptor is closed only once.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

TEST(Notice, TheErrorBoxGoesToTheInstalledHookWithTextAndCaption) {
  NoticeRecorder notices;
  TMeldungBox box(nullptr);
  box.ShowError(Text(TextId::HexFileMissing), Text(TextId::ErrorCaption));
  Beep();
  Beep();
  ASSERT_EQ(notices.Boxes().size(), 1u);
  EXPECT_EQ(notices.Boxes()[0].text, "Die Hex-Datei existiert nicht!");
  EXPECT_EQ(notices.Boxes()[0].caption, "Fehler!");
  EXPECT_EQ(notices.Beeps(), 2u);
}

TEST(Notice, ABoxBlocksItsThreadUntilConfirmed) {
  NoticeRecorder notices;
  notices.Hold();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    TMeldungBox(nullptr).ShowError("text", "Fehler!");
    returned = true;
  });
  ASSERT_TRUE(notices.WaitForBoxes(1, std::chrono::seconds(30)));
  // Gives a box that does not block the time to set the flag. Without the pause the next check
  // could pass just because the worker had not got that far.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "the box returned before the user confirmed it";
  notices.Confirm();
  worker.join();
  EXPECT_TRUE(returned);
}

TEST(Notice, WithoutAHookTheBoxGoesToStderrAndABeepAddsNoBytesToAFile) {
  SettingsTempDir dir;
  { NoticeRecorder gone; }  // a recorder that has gone restores the defaults
  StderrCapture capture(dir / "stderr.txt");
  ShowErrorBox("Die Hex-Datei existiert nicht!", "Fehler!");
  ShowErrorBox("zweite Zeile", "Titel");
  Beep();
  // The caption "Fehler!" already ends in a punctuation mark and is followed by a blank alone,
  // while "Titel" gets a colon. The beep after the two boxes leaves no byte here.
  EXPECT_EQ(capture.Text(),
            "Fehler! Die Hex-Datei existiert nicht!\n"
            "Titel: zweite Zeile\n");
}

}  // namespace
