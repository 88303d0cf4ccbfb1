/*
 * Builds the container's text from its fixed words. The marker and header functions compose single
 * lines, ContainerWriter passes them through Line, which adds the line end and hands the result to
 * the sink, and ContainerText runs a writer over a string to get a whole container. The writer
 * does not check the order or the pairing of its calls; that is up to the caller.
 */
#include "container/ContainerFormat.h"

#include "hex/IntelHexFormat.h"

// This is also how the section end markers begin, so a comparison by prefix would take "#Ende
// PreLoader" for the end of the container.
const char kContainerEnd[] = "#Ende";
const char kHeaderDevice[] = "Device";
const char kHeaderVersion[] = "Version";
const char kHeaderCpuId[] = "CPU-ID";
const char kHeaderIdentNr[] = "IdentNr";
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

const char* SectionName(ContainerSectionId id) {
  switch (id) {
    case kPreLoader: return "PreLoader";
    case kFlashLoader: return "FlashLoader";
    case kFirmware: break;
  }
  // Reached for kFirmware and for a value outside the enum.
  return "Firmware";
}

std::string SectionStartMarker(ContainerSectionId id) { return std::string("#Start ") + SectionName(id); }
std::string SectionEndMarker(ContainerSectionId id) { return std::string("#Ende ") + SectionName(id); }

// Exact and case-sensitive: "CPU-ID" is a key, "Cpu-Id" is not.
bool IsHeaderKey(const std::string& key) {
  return key == kHeaderDevice || key == kHeaderVersion || key == kHeaderCpuId || key == kHeaderIdentNr;
}

std::string HeaderLine(const std::string& key, const std::string& value) {
  return kHeaderMark + key + kHeaderSeparator + value;
}

ContainerWriter::ContainerWriter(Sink sink, std::string eol) : sink_(std::move(sink)), eol_(std::move(eol)) {}

void ContainerWriter::Line(const std::string& text) { sink_(text + eol_); }

void ContainerWriter::Header(const std::string& key, const std::string& value) { Line(HeaderLine(key, value)); }

void ContainerWriter::Record(uint8_t type, uint16_t offset, const uint8_t* data, size_t size) {
  Line(IntelHexRecord(type, offset, data, size));
}

void ContainerWriter::BeginSection(ContainerSectionId id) { Line(SectionStartMarker(id)); }
void ContainerWriter::EndSection(ContainerSectionId id) { Line(SectionEndMarker(id)); }

void ContainerWriter::Section(ContainerSectionId id, const std::vector<std::string>& records) {
  BeginSection(id);
  for (const std::string& record : records) Line(record);
  EndSection(id);
}

void ContainerWriter::End() { Line(kContainerEnd); }

std::string ContainerText(const ContainerHeader& header, const std::vector<std::string> sections[3],
                          const std::string& eol) {
  std::string text;
  // The sink appends to `text` by reference, so `text` must outlive the writer.
  ContainerWriter w([&text](const std::string& s) { text += s; }, eol);
  w.Header(kHeaderDevice, header.sDevice);
  w.Header(kHeaderVersion, header.sVersion);
  w.Header(kHeaderCpuId, header.sCpuId);
  w.Header(kHeaderIdentNr, header.sIdentNr);
  for (int i = 0; i < kContainerSections; ++i) w.Section(static_cast<ContainerSectionId>(i), sections[i]);
  w.End();
  return text;
}
