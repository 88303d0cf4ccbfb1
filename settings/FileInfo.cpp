/*
 * Hands out the build's ten version texts by number, but just for an empty path or one that leads
 * to the running executable; for another file they stay empty strings.
 */
#include "settings/FileInfo.h"

#include "platform/file.h"
#include "platform/process.h"
#include "version_texts.h"

namespace {

// Only our own executable carries these texts; any other file has no version block.
bool IsOwnExecutable(const std::string& sPath) {
  if (sPath.empty()) return true;
  const auto given = PathStatus(sPath);
  const auto own = PathStatus(ExecutablePath());
  // Compared by file id, not spelling; a path whose status cannot be read counts as foreign.
  return given && own && given->id == own->id;
}

}  // namespace

TFileInfo::TFileInfo(const std::string& sPath) {
  if (!IsOwnExecutable(sPath)) return;
  // The order is fixed by GetInfo, where index n reads entry n - 1.
  const char* const texts[10] = {
      VANTREL_COMPANY_NAME,   VANTREL_FILE_DESCRIPTION, VANTREL_FILE_VERSION,
      VANTREL_INTERNAL_NAME,  VANTREL_LEGAL_COPYRIGHT,  VANTREL_ORIGINAL_FILENAME,
      VANTREL_PRODUCT_NAME,   VANTREL_PRODUCT_VERSION,  VANTREL_COMMENTS,
      VANTREL_LEGAL_TRADEMARKS,
  };
  for (int i = 0; i < 10; ++i) sTexts[i] = texts[i];
}

std::string TFileInfo::GetInfo(int8_t nIndex) const {
  if (nIndex < 1 || nIndex > 10) return "";
  return sTexts[nIndex - 1];
}
