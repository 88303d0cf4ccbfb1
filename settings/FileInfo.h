#pragma once
// The ten version texts of the program, fixed when it was built.
#include <cstdint>
#include <string>

class TFileInfo {
 public:
  // An empty path stands for the running program. The texts are the build's own.
  explicit TFileInfo(const std::string& sPath = "");
  // 1 CompanyName ... 3 FileVersion ... 10 LegalTrademarks; any other index: "".
  std::string GetInfo(int8_t nIndex) const;

 private:
  std::string sTexts[10];
};
