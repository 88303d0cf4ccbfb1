#pragma once
// The error box of the worker thread and the pre-loader step.
#include <string>

class TMeldungBox {
 public:
  explicit TMeldungBox(void* hWnd) : hWnd(hWnd) {}
  // Shows the text with an error icon and returns when the user has confirmed.
  void ShowError(const std::string& sText, const std::string& sCaption);
  void* hWnd;
};
