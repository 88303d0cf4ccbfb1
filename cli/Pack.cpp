#include "cli/Pack.h"

#include <cerrno>
#include <cstdio>

#include "cli/Args.h"
#include "container/ContainerFormat.h"
#include "container/ContainerPrepare.h"
#include "container/DateiRead.h"
#include "hex/IntelHexFormat.h"
#include "hex/IntelHexQuelt.h"
#include "platform/file.h"

namespace {

std::string At(const std::string& path, uint32_t line) {
  return path + " line " + std::to_string(line) + ": ";
}

std::string DecoderReason(int32_t code) {
  switch (code) {
    case kHexShortLine: return "the record is too short";
    case kHexNoHexDigit: return "a character that is no hexadecimal digit";
    case kHexBadChecksum: return "wrong checksum";
    default: return "the record cannot be decoded";
  }
}

}  // namespace

std::string NormalizeCpuId(const std::string& text) {
  const bool prefixed = text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!prefixed || text.size() > 4)
    throw UsageError("--cpu-id '" + text + "' is not of the form 0xNN");
  int value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) throw UsageError("--cpu-id '" + text + "' is not of the form 0xNN");
    value = value * 16 + digit;
  }
  // The target's answer is compared as text, formatted with "0x%02X".
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(value & 0xFF));
  return buf;
}

std::vector<std::string> ReadHexSection(const std::string& path, std::vector<std::string>& notes) {
  if (path.empty()) throw PackError("an input file name is empty");
  // The same reader as the download, so that lines, CR bytes and a Ctrl-Z end alike.
  // Only a regular file is read: a FIFO (a shell's <(...) or /dev/stdin on a pipe) would hold
  // the reader until a writer comes, and a device never ends.
  const auto st = PathStatus(path);
  if (!st) throw PackError(path + ": " + LastSystemError().message);
  if (st->type == FileType::Directory) throw PackError(path + ": " + ErrnoMessage(EISDIR));
  if (st->type == FileType::Fifo) throw PackError(path + ": a pipe or FIFO, not a file; pack reads HEX files only");
  if (st->type == FileType::CharDevice || st->type == FileType::BlockDevice)
    throw PackError(path + ": a device, not a file; pack reads HEX files only");
  if (st->type != FileType::Regular) throw PackError(path + ": not a regular file; pack reads HEX files only");
  TDateiRead reader(path);
  if (!reader.Exists()) throw PackError(path + ": cannot be opened");
  try {
    reader.Open();
  } catch (const E_DateiRead&) {
    reader.Close();
    throw PackError(path + ": cannot be read");
  }

  TIntelHexQuelt decoder(true);
  decoder.Start();
  std::vector<std::string> records;
  bool ended = false;
  uint32_t lineNo = 0;
  try {
    for (;;) {
      std::string line;
      try {
        line = reader.ReadLine();
      } catch (const E_DateiRead&) {
        break;  // end of the text
      }
      ++lineNo;
      if (ended) {
        if (!line.empty()) throw PackError(At(path, lineNo) + "text behind the end-of-file record");
        continue;
      }
      if (line.empty()) throw PackError(At(path, lineNo) + "empty line before the end-of-file record");
      if (line[0] != ':') throw PackError(At(path, lineNo) + "not an Intel HEX record (no ':' at its start)");

      uint8_t type;
      try {
        type = decoder.ParseLine(line);
      } catch (const E_IntelHexQuelt& e) {
        throw PackError(At(path, lineNo) + DecoderReason(e.nCode));
      }
      // The flash-loader and firmware lines go to the target whole.
      if (line.size() != kRecordFrameChars + 2u * decoder.bSize)
        throw PackError(At(path, lineNo) + "characters behind the checksum");

      // The flash loader takes an address record only with its two bytes.
      if ((type == kRecordSegmentBase || type == kRecordLinearBase) && decoder.bSize != kAddressRecordBytes)
        throw PackError(At(path, lineNo) + "an address record (type 0" + std::to_string(type) + ") with " +
                        std::to_string(decoder.bSize) + " data bytes instead of 2");

      switch (type) {
        case kRecordData:
        case kRecordSegmentBase:
        case kRecordLinearBase:
          records.push_back(line);
          break;
        case kRecordEndOfFile:
          records.push_back(line);
          ended = true;
          break;
        case kRecordSegmentStart:
        case kRecordLinearStart:
          // The boot loader would be waited for in vain after such a line.
          notes.push_back(At(path, lineNo) + "start address record (type 0" +
                          std::to_string(type) + ") left out");
          break;
        default: {
          char buf[8];
          std::snprintf(buf, sizeof buf, "%02X", type);
          throw PackError(At(path, lineNo) + "record type " + buf + " is not Intel HEX");
        }
      }
    }
  } catch (const std::exception&) {
    reader.Close();
    throw;
  }
  reader.Close();

  if (lineNo == 0) throw PackError(path + ": the file is empty");
  if (!ended)
    throw PackError(At(path, lineNo) + "the file ends without its end-of-file record (:00000001FF)");
  return records;
}

std::string ContainerText(const PackRequest& request, const std::vector<std::string> sections[3]) {
  return ContainerText(ContainerHeader{request.sDevice, request.sVersion, request.sCpuId, request.sIdentNr},
                       sections, "\r\n");
}

void CheckDownloadable(const std::string& path) {
  ContainerInfo info;
  std::unique_ptr<TDateiRead> reader;
  const PrepareResult prepared = PrepareContainer(path, reader, CollectInto(info));
  reader.reset();
  if (prepared.outcome != PrepareOutcome::Ready)
    throw PackError("the container would not download: " +
                    (prepared.sProblem.empty() ? std::string("it cannot be read") : prepared.sProblem));
  const std::vector<std::string> refusals = DownloadRefusals(info);
  if (!refusals.empty()) throw PackError("the container would not download: " + refusals.front());
}

void WriteFileWhole(const std::string& path, const std::string& content,
                    const std::function<void(const std::string& written)>& check) {
  if (path.empty()) throw PackError("the output file name is empty");
  // Replacing a FIFO, a device or a folder's link with a plain file would take it from whoever
  // relies on it (as root, -o /dev/null would replace the system's /dev/null).
  if (const std::string what = NotAFileToWrite(path); !what.empty())
    throw PackError("cannot write " + path + ": it is " + what + ", not a file");
  // A link to a file is followed: the file it leads to is replaced, the link stays.
  std::string target = path;
  if (const auto here = PathStatus(path, false); here && here->type == FileType::Link)
    if (const auto real = ResolvedPath(path)) target = *real;

  std::string temp;
  File file = File::CreateBeside(target, temp);
  if (!file.IsOpen()) throw PackError("cannot write " + path + ": " + LastSystemError().message);
  const auto fail = [&] {
    const std::string why = LastSystemError().message;
    file.Close();
    (void)RemoveFile(temp);
    throw PackError("cannot write " + path + ": " + why);
  };
  if (!file.WriteAll(content.data(), content.size()) || !file.Sync() || !file.Close()) fail();
  if (check) {
    try {
      check(temp);
    } catch (const std::exception&) {
      (void)RemoveFile(temp);
      throw;
    }
  }
  if (!MoveReplacing(temp, target)) fail();
}
