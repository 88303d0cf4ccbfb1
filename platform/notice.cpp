#include "platform/notice.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/terminal.h"

namespace {

std::mutex g_hookMutex;
ErrorBoxHook g_errorBoxHook;
BeepHook g_beepHook;

// One write(2) per message, so that boxes from two threads do not interleave on stderr.
void WriteToStderr(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// "Fehler! Die Hex-Datei existiert nicht!" reads better than "Fehler!: ...".
std::string StderrMessage(const std::string& text, const std::string& caption) {
  if (caption.empty()) return text + "\n";
  const char last = caption.back();
  const bool punctuated = last == '!' || last == '?' || last == '.' || last == ':';
  return caption + (punctuated ? " " : ": ") + text + "\n";
}

}  // namespace

void SetErrorBoxHook(ErrorBoxHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_errorBoxHook = std::move(hook);
}

void SetBeepHook(BeepHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_beepHook = std::move(hook);
}

void ShowErrorBox(const std::string& text, const std::string& caption) {
  ErrorBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_errorBoxHook;
  }
  // Called outside the lock: the hook blocks until the user confirms.
  if (hook) {
    hook(text, caption);
  } else {
    WriteToStderr(StderrMessage(text, caption));
  }
}

void Beep() {
  BeepHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_beepHook;
  }
  if (hook) {
    hook();
  } else if (IsTerminal(STDERR_FILENO)) {
    // A terminal rings; a redirected stderr should not collect BEL bytes.
    WriteToStderr("\a");
  }
}
