#pragma once
// The port dialog's Win32 face over the port dialog's logic (front/PortChoice.h).
#include <windows.h>

#include <optional>

#include "front/PortChoice.h"

class TProfile;

// Shows the dialog modally over `owner`; the choice after OK, nothing after Abbruch.
std::optional<PortChoice> RunPortDialog(HINSTANCE resources, HWND owner, TProfile& profile);

// The port dialog that is open on this thread, else null (for the download window's key
// handling and for tests).
HWND OpenPortDialog();
// Enter in the port dialog: presses the button the logic names. False when Enter belongs to
// the focused control (an open drop-down list).
bool PortDialogEnter(HWND dialog);
