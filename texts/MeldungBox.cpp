#include "texts/MeldungBox.h"

#include "platform/notice.h"

// The box belongs to the window whose handle we hold; the installed hook knows that window.
void TMeldungBox::ShowError(const std::string& sText, const std::string& sCaption) {
  ShowErrorBox(sText, sCaption);
}
