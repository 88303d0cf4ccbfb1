/*
 * Renders one finished DownloadSummary twice: SummaryText as an indented block for people,
 * SummaryJson as an object on a single line for programs. Both only read the summary and share the
 * helpers for bytes, ranges and stage names, so an address range looks the same in either. A value
 * that is absent becomes a phrase such as "not answered" in the text and null in the JSON.
 */
#include "sim/SimReport.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/utf8_text.h"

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
  // The second number is exclusive: bytes 0x1000 to 0x10FF give "[0x001000..0x001100]". Six digits
  // are a minimum width, and larger addresses simply take more. End() can need nine, which still
  // leaves room in the buffer.
  char text[48];
  std::snprintf(text, sizeof text, "[0x%06X..0x%06llX]", image.Min(),
                static_cast<unsigned long long>(image.End()));
  return text;
}

// Zero takes the plural form, as in "0 bytes".
std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Messages hold ASCII; anything else is read as the PC tool reads container texts.
nlohmann::ordered_json Text(const std::string& text) { return Utf8Text(text); }

nlohmann::ordered_json JsonByte(const std::optional<uint8_t>& byte) {
  // A default-constructed JSON value is null, so a missing byte differs from the string "0x00".
  return byte ? nlohmann::ordered_json(Hex(*byte)) : nlohmann::ordered_json();
}

std::string Seconds(std::chrono::microseconds duration) {
  char text[32];
  // Rounds to milliseconds: 1234567 microseconds become "1.235".
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(duration).count());
  return text;
}

nlohmann::ordered_json StageJson(const LineStageCounts& c) {
  nlohmann::ordered_json j = {
      {"lines", c.lines}, {"data_bytes", c.dataBytes}, {"wire_bytes", c.wireBytes}, {"repeats", c.repeats}};
  // With a container: which of its lines were not taken, and whether the ones taken came
  // once each and in order.
  if (c.containerLines) {
    j["container_lines"] = *c.containerLines;
    j["not_taken"] = c.NotTaken();
    j["in_order"] = c.TakenInOrder();
  }
  return j;
}

std::string StageText(const LineStageCounts& c) {
  std::string text = Plural(c.lines, "line", "lines") + ", " + Plural(c.dataBytes, "data byte", "data bytes") + ", " +
                     Plural(c.wireBytes, "byte", "bytes") + " on the line, " + Plural(c.repeats, "repeat", "repeats");
  if (!c.TakenInOrder()) text += ", not in the container's order";
  const std::vector<uint32_t> missing = c.NotTaken();
  // The numbers are listed only when some of the container's lines are missing, not when all of
  // them are, as the list would then just name the whole container.
  if (c.containerLines && !missing.empty() && missing.size() < *c.containerLines) {
    text += ", not taken: line";
    // Stops after ten numbers to keep the line short. With 12 lines missing, ten are named and ",
    // ..." follows.
    for (size_t i = 0; i < missing.size() && i < 10; ++i) text += (i ? ", " : " ") + std::to_string(missing[i]);
    if (missing.size() > 10) text += ", ...";
  }
  return text;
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
  // The pointer-like test must come first, as there may be no image to ask. No image and an image
  // without bytes both print as "empty".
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
  using Json = nlohmann::ordered_json;
  // The ordered JSON type keeps the keys in the order of these assignments. The top-level keys are
  // set on each call, with null for what did not happen, so a consumer can rely on their presence.
  Json j;
  j["download"] = s.number;
  j["complete"] = s.complete;
  j["clean"] = s.Clean();
  j["end"] = Text(s.end);
  j["stage"] = Text(StageName(s.lastStage));
  // Milliseconds are what the clock of a download run is good for.
  j["seconds"] = std::round(std::chrono::duration<double>(s.duration).count() * 1000.0) / 1000.0;
  j["received_bytes"] = s.receivedBytes;
  j["wakeup_answer"] = JsonByte(s.wakeUpAnswer);
  j["purge_to_wakeup_us"] = s.purgeToWakeUp ? Json(s.purgeToWakeUp->count()) : Json();
  j["wakeup_to_preloader_us"] = s.wakeUpToPreLoader ? Json(s.wakeUpToPreLoader->count()) : Json();
  // Starting from an explicit array makes an empty list come out as [] and not as null. The faults
  // and violations below start the same way.
  Json gaps = Json::array();
  for (const auto& gap : s.preLoaderGaps) gaps.push_back(gap.count());
  j["preloader"] = {{"bytes", s.preLoaderBytes},
                    {"expected", s.preLoaderExpected ? Json(*s.preLoaderExpected) : Json()},
                    {"gaps_us", gaps}};
  j["flashloader"] = StageJson(s.flashLoader);
  // Null means that no erase was started, while an object whose answer is null means that one
  // started and was never reported.
  j["erase"] = s.eraseStarted ? Json{{"answer", JsonByte(s.eraseAnswer)}, {"ms", s.eraseTime.count()}} : Json();
  j["firmware"] = StageJson(s.firmware);
  // Guards each access to the image below, which would otherwise dereference an absent one.
  const bool haveImage = s.image && !s.image->Empty();
  Json image;
  image["bytes"] = haveImage ? s.image->WrittenBytes() : 0;
  image["min"] = haveImage ? Json(s.image->Min()) : Json();
  image["end"] = haveImage ? Json(s.image->End()) : Json();
  image["range"] = haveImage ? Json(RangeText(*s.image)) : Json();
  // Without an image this is the string "0x00000000", not null, matching the 0 that Crc32()
  // returns for an empty image.
  image["crc32"] = Hex32(haveImage ? s.image->Crc32() : 0);
  image["overwritten"] = s.overwrittenBytes;
  j["image"] = image;
  j["clock"] = s.clock ? Json{{"set", Text(s.clock->Iso())}, {"weekday", s.clock->weekday},
                              {"answer", JsonByte(s.clockAnswer)}}
                       : Json();
  j["repeats"] = s.Repeats();
  j["faults"] = Json::array();
  for (const std::string& fault : s.faults) j["faults"].push_back(Text(fault));
  j["violations"] = Json::array();
  for (const Violation& v : s.violations) {
    j["violations"].push_back({{"stage", Text(StageName(v.stage))},
                               {"line", v.line ? Json(v.line) : Json()},
                               {"offset", v.offset >= 0 ? Json(v.offset) : Json()},
                               {"text", Text(v.text)}});
  }
  // Without an indent argument dump() writes no line breaks, and those inside strings are escaped,
  // so the object stays on one line. It throws on invalid UTF-8, which is why free text goes
  // through Text() first.
  return j.dump();
}
