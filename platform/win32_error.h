#pragma once
// For this layer's Win32 sources: a Win32 error code kept as the layer's one error model.

// The errno-like value the callers test for a Win32 error code.
int ErrnoFromWin32(unsigned long error);
// Keeps `error` (GetLastError()) with its words for LastSystemError() and sets errno.
void KeepWin32Error(unsigned long error);
