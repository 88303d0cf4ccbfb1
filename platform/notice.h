#pragma once
// The one place where the core shows an error box or beeps. The window installs hooks that
// show a real box, the command-line tool prints, tests record. Without a hook, stderr.
#include <functional>
#include <string>

// Shows `text` under `caption` and returns when the user has confirmed it.
using ErrorBoxHook = std::function<void(const std::string& text, const std::string& caption)>;
using BeepHook = std::function<void()>;

// Installing an empty function restores the default. Install before any worker runs.
void SetErrorBoxHook(ErrorBoxHook hook);
void SetBeepHook(BeepHook hook);

void ShowErrorBox(const std::string& text, const std::string& caption);
void Beep();
