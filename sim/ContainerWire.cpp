#include "sim/ContainerWire.h"

#include <memory>

#include "container/ContainerPrepare.h"
#include "container/DateiRead.h"
#include "hex/IntelHexFormat.h"
#include "hex/IntelHexQuelt.h"

namespace {

// Reads one stage's section as the transfer step reads it: the lines the scan held, from the
// section's start up to its end-of-file record.
void ReadStage(const std::shared_ptr<const HeldContainer>& held, ContainerSectionId section, uint32_t start,
               ContainerWire& wire) {
  TIntelHexQuelt decoder(true);
  decoder.Start();
  HeldLines lines(held, static_cast<int32_t>(start));
  for (;;) {
    const std::string line = lines.ReadLine();
    const uint8_t type = decoder.ParseLine(line);
    if (section == kPreLoader) {
      if (type == kRecordData)
        wire.preLoader.insert(wire.preLoader.end(), decoder.pData(), decoder.pData() + decoder.bSize);
    } else if (type == kRecordData || type == kRecordEndOfFile || type == kRecordSegmentBase ||
               type == kRecordLinearBase) {
      (section == kFlashLoader ? wire.flashLoaderLines : wire.firmwareLines).push_back(line);
    }
    if (type == kRecordEndOfFile) break;
  }
}

// The identification byte the target must answer, when the text is one the PC can match.
std::optional<uint8_t> ParseCpuId(const std::string& text) {
  if (text.size() != 4 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  const int high = UpperHexDigitValue(text[2]), low = UpperHexDigitValue(text[3]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<uint8_t>(high * 16 + low);
}

}  // namespace

ContainerWire ReadContainerWire(const std::string& fileName) {
  if (fileName.empty()) throw ContainerRefused("no container file named");
  // The PC's own preparation and refusals: whatever it will not send, the target never expects.
  ContainerInfo info;
  std::unique_ptr<TDateiRead> reader;
  const PrepareResult prepared = PrepareContainer(fileName, reader, CollectInto(info));
  if (prepared.outcome != PrepareOutcome::Ready)
    throw ContainerRefused("the PC's preparation refuses " + fileName + " (text " +
                           std::to_string(static_cast<int>(prepared.text)) + ")" +
                           (prepared.sProblem.empty() ? std::string() : ": " + prepared.sProblem));
  // A CPU-ID the answer can never match is left to the identification: the simulator then
  // plays a processor of its own (--cpu-id or 0xC5), and the PC's engine on its own meets it.
  const std::vector<std::string> refusals = SectionRefusals(info);
  if (!refusals.empty()) throw ContainerRefused("the PC refuses the container before the reset: " + refusals.front());

  ContainerWire wire;
  wire.fileName = fileName;
  wire.cpuIdText = info.sCpuId;
  wire.cpuId = ParseCpuId(wire.cpuIdText);
  wire.version = info.sVersion;
  wire.identNr = info.sIdentNr;
  try {
    for (int s = 0; s < kContainerSections; ++s)
      ReadStage(prepared.held, static_cast<ContainerSectionId>(s), info.sections[s].dwStart, wire);
  } catch (const std::exception& e) {
    throw ContainerRefused("cannot read " + fileName + ": " + e.what());
  }
  return wire;
}
