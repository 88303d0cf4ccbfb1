#include "sim/SimReport.h"

#include <cstdio>

namespace {

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The range text the PC shows for a section, "[0x%06X..0x%06X]", here for the image.
std::string RangeText(const FlashImage& image) {
  char text[48];
  std::snprintf(text, sizeof text, "[0x%06X..0x%06llX]", image.Min(),
                static_cast<unsigned long long>(image.End()));
  return text;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      // Messages hold ASCII only; anything else is escaped as the byte it is.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonByte(const std::optional<uint8_t>& byte) { return byte ? JsonString(Hex(*byte)) : "null"; }

std::string Seconds(std::chrono::microseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(duration).count());
  return text;
}

std::string StageJson(const LineStageCounts& c) {
  return "{\"lines\":" + std::to_string(c.lines) + ",\"data_bytes\":" + std::to_string(c.dataBytes) +
         ",\"wire_bytes\":" + std::to_string(c.wireBytes) + ",\"repeats\":" + std::to_string(c.repeats) + "}";
}

std::string StageText(const LineStageCounts& c) {
  return Plural(c.lines, "line", "lines") + ", " + Plural(c.dataBytes, "data byte", "data bytes") + ", " +
         Plural(c.wireBytes, "byte", "bytes") + " on the line, " + Plural(c.repeats, "repeat", "repeats");
}

}  // namespace

std::string SummaryText(const DownloadSummary& s) {
  std::string out = "download " + std::to_string(s.number) + ": ";
  out += s.complete ? "complete" : "incomplete (" + s.end + " in the " + StageName(s.lastStage) + " stage)";
  out += s.Clean() ? ", clean" : ", " + Plural(s.violations.size(), "violation", "violations");
  out += ", " + Seconds(s.duration) + " s\n";

  out += "  wake-up       " + (s.wakeUpAnswer ? "answered " + Hex(*s.wakeUpAnswer) : std::string("not answered")) + "\n";
  out += "  pre-loader    " + Plural(s.preLoaderBytes, "byte", "bytes");
  if (s.preLoaderExpected) out += " (" + std::to_string(*s.preLoaderExpected) + " expected)";
  out += "\n";
  out += "  flash loader  " + StageText(s.flashLoader) + "\n";
  if (s.eraseStarted)
    out += "  erase         " +
           (s.eraseAnswer ? "reported " + Hex(*s.eraseAnswer) + " after " + std::to_string(s.eraseTime.count()) + " ms"
                          : std::string("never reported")) +
           "\n";
  out += "  firmware      " + StageText(s.firmware) + "\n";
  if (s.image && !s.image->Empty()) {
    out += "  image         " + Plural(s.image->WrittenBytes(), "byte", "bytes") + " in " + RangeText(*s.image) +
           ", CRC-32 " + Hex32(s.image->Crc32());
    if (s.overwrittenBytes) out += ", " + std::to_string(s.overwrittenBytes) + " written twice";
    out += "\n";
  } else {
    out += "  image         empty\n";
  }
  if (s.clock)
    out += "  clock         " + s.clock->Text() + ", " +
           (s.clockAnswer ? "answered " + Hex(*s.clockAnswer) : std::string("not answered")) + "\n";
  else
    out += "  clock         not set\n";
  for (const std::string& fault : s.faults) out += "  fault         " + fault + "\n";
  for (const Violation& v : s.violations) {
    out += "  violation     " + std::string(StageName(v.stage));
    if (v.line) out += " line " + std::to_string(v.line);
    if (v.offset >= 0) out += ", byte offset " + std::to_string(v.offset);
    out += ": " + v.text + "\n";
  }
  return out;
}

std::string SummaryJson(const DownloadSummary& s) {
  std::string j = "{";
  j += "\"download\":" + std::to_string(s.number);
  j += ",\"complete\":" + std::string(s.complete ? "true" : "false");
  j += ",\"clean\":" + std::string(s.Clean() ? "true" : "false");
  j += ",\"end\":" + JsonString(s.end);
  j += ",\"stage\":" + JsonString(StageName(s.lastStage));
  j += ",\"seconds\":" + Seconds(s.duration);
  j += ",\"received_bytes\":" + std::to_string(s.receivedBytes);
  j += ",\"wakeup_answer\":" + JsonByte(s.wakeUpAnswer);
  j += ",\"preloader\":{\"bytes\":" + std::to_string(s.preLoaderBytes) + ",\"expected\":" +
       (s.preLoaderExpected ? std::to_string(*s.preLoaderExpected) : "null") + "}";
  j += ",\"flashloader\":" + StageJson(s.flashLoader);
  j += ",\"erase\":" + (s.eraseStarted ? "{\"answer\":" + JsonByte(s.eraseAnswer) + ",\"ms\":" +
                                             std::to_string(s.eraseTime.count()) + "}"
                                       : std::string("null"));
  j += ",\"firmware\":" + StageJson(s.firmware);
  const bool haveImage = s.image && !s.image->Empty();
  j += ",\"image\":{\"bytes\":" + std::to_string(haveImage ? s.image->WrittenBytes() : 0);
  j += ",\"min\":" + (haveImage ? std::to_string(s.image->Min()) : "null");
  j += ",\"end\":" + (haveImage ? std::to_string(s.image->End()) : "null");
  j += ",\"range\":" + (haveImage ? JsonString(RangeText(*s.image)) : "null");
  j += ",\"crc32\":" + JsonString(Hex32(haveImage ? s.image->Crc32() : 0));
  j += ",\"overwritten\":" + std::to_string(s.overwrittenBytes) + "}";
  j += ",\"clock\":" + (s.clock ? "{\"set\":" + JsonString(s.clock->Iso()) + ",\"weekday\":" +
                                      std::to_string(s.clock->weekday) + ",\"answer\":" + JsonByte(s.clockAnswer) + "}"
                                : std::string("null"));
  j += ",\"repeats\":" + std::to_string(s.Repeats());
  j += ",\"faults\":[";
  for (size_t i = 0; i < s.faults.size(); ++i) j += (i ? "," : "") + JsonString(s.faults[i]);
  j += "],\"violations\":[";
  for (size_t i = 0; i < s.violations.size(); ++i) {
    const Violation& v = s.violations[i];
    j += std::string(i ? "," : "") + "{\"stage\":" + JsonString(StageName(v.stage)) +
         ",\"line\":" + (v.line ? std::to_string(v.line) : "null") +
         ",\"offset\":" + (v.offset >= 0 ? std::to_string(v.offset) : "null") + ",\"text\":" + JsonString(v.text) + "}";
  }
  j += "]}";
  return j;
}
