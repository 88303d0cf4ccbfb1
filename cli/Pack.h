#pragma once
// Building a firmware container from three Intel HEX files as a compiler or linker writes them.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Input the container cannot be built from; the message names the file and, where there is
// one, the line.
class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string& what) : std::runtime_error(what) {}
};

struct PackRequest {
  std::string sDevice, sVersion, sCpuId, sIdentNr;
  std::string hexFiles[3];  // pre-loader, flash loader, firmware
  std::string output;
};

// "0x" and one or two hexadecimal digits in either case, written back as the container
// wants it ("0x5a" -> "0x5A"); throws UsageError for anything else.
std::string NormalizeCpuId(const std::string& text);

// The records of one HEX file up to and including its end-of-file record, each checked as the
// download will check it. Start address records (types 03 and 05), which the boot loader does
// not answer, are left out with a note. Throws PackError.
std::vector<std::string> ReadHexSection(const std::string& path, std::vector<std::string>& notes);

// The container text: header lines, the three sections, "#Ende"; CR LF line ends.
std::string ContainerText(const PackRequest& request, const std::vector<std::string> sections[3]);

// Throws PackError naming the first thing for which the download would refuse the container
// in `path` (the preparation's failures and what "info" names).
void CheckDownloadable(const std::string& path);

// Writes `content` to a temporary file beside `path`, lets `check` (when given) look at that
// file, and renames it into place, so that a failure leaves either the old file or none.
// Throws PackError, or what `check` throws.
void WriteFileWhole(const std::string& path, const std::string& content,
                    const std::function<void(const std::string& written)>& check = nullptr);
