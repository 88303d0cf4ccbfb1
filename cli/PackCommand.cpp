// vantrel-cli pack: a firmware container from three Intel HEX files.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Pack.h"
#include "cli/PathRoles.h"
#include "container/ContainerPrepare.h"

namespace {

const char kHelp[] =
    "usage: vantrel-cli pack --device D --version V --cpu-id 0xNN --ident-nr N\n"
    "                        --preloader A.hex --flashloader B.hex --firmware C.hex\n"
    "                        -o OUT.fwc\n"
    "\n"
    "Builds a firmware container from three Intel HEX files as a compiler or linker writes\n"
    "them. Every record is checked (form, hexadecimal digits, checksum, nothing behind the\n"
    "checksum, two bytes in an address record) and each file must end with its end-of-file\n"
    "record; the container written is checked as \"info\" checks it. Start address records\n"
    "(types 03, 05) are left out, since the boot loader does not answer them. The container\n"
    "is written to a temporary file and renamed into place, so a failure leaves no half file.\n"
    "\n"
    "  --device D        the device type; the download supports only 1\n"
    "  --version V       free text, e.g. 2.4.1\n"
    "  --cpu-id 0xNN     the identification byte the device reports\n"
    "  --ident-nr N      free text, e.g. the article number\n"
    "  --preloader A.hex, --flashloader B.hex, --firmware C.hex   the three parts\n"
    "  -o, --output OUT.fwc   the container to write\n"
    "\n"
    "exit codes: 0 written; 1 an input file is unusable (file and line on stderr) or the\n"
    "            output cannot be written; 2 usage error\n"
    "\n"
    "example:\n"
    "  vantrel-cli pack --device 1 --version 2.4.1 --cpu-id 0xC5 --ident-nr 4711-0815 \\\n"
    "      --preloader pre.hex --flashloader flash.hex --firmware app.hex -o app.fwc\n";

// Same order as PackRequest::hexFiles and the sections array: index 0 is the pre-loader, 1 the
// flash loader, 2 the firmware. Changing the order here alone would put a file into the wrong
// section.
const char* const kFileOptions[3] = {"--preloader", "--flashloader", "--firmware"};

// A header value stands on one line of its own.
std::string HeaderValue(const ParsedArgs& parsed, const std::string& option) {
  const std::string value = parsed.Value(option);
  // A line break would turn the rest of the value into a container line of its own, and Ctrl-Z
  // counts as an end for the reader of the download.
  if (value.find_first_of("\r\n\x1a") != std::string::npos)
    throw UsageError(option + " must not hold a line break or Ctrl-Z");
  return value;
}

}  // namespace

// Works in two phases. The first settles the arguments and turns each UsageError into the usage
// exit code; the second reads the HEX files and writes the container, where a PackError gives
// kExitFailed. No HEX file is read before the whole command line has been accepted.
int RunPack(const Arguments& args) {
  // The two zeros allow no positional arguments, so a HEX file has to be named through its option.
  const ArgRules rules{{"--device", "--version", "--cpu-id", "--ident-nr", "--preloader",
                      "--flashloader", "--firmware", "-o", "--output"},
                     {},
                     0,
                     0};
  PackRequest request;
  try {
    const ParsedArgs parsed = ParseArgs(args, rules);
    // Answered before the check for required options, so that --help works alone.
    if (parsed.help) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    for (const char* required : {"--device", "--version", "--cpu-id", "--ident-nr", "--preloader",
                                 "--flashloader", "--firmware"}) {
      if (!parsed.Has(required)) throw UsageError(std::string(required) + " is missing");
    }
    // The rules list -o and --output as two separate options, so giving both, or neither, has to
    // be caught here.
    if (parsed.Has("-o") && parsed.Has("--output")) throw UsageError("-o given twice");
    if (!parsed.Has("-o") && !parsed.Has("--output")) throw UsageError("-o OUT.fwc is missing");
    request.sDevice = HeaderValue(parsed, "--device");
    // Compared as text, so only the exact spelling passes.
    if (request.sDevice != kSupportedDevice)
      throw UsageError("--device '" + request.sDevice + "': the download supports only Device " + kSupportedDevice);
    request.sVersion = HeaderValue(parsed, "--version");
    // Needs no HeaderValue: only "0x" with one or two hexadecimal digits gets through, and "0xc5"
    // comes back as "0xC5".
    request.sCpuId = NormalizeCpuId(parsed.Value("--cpu-id"));
    request.sIdentNr = HeaderValue(parsed, "--ident-nr");
    for (int i = 0; i < 3; ++i) request.hexFiles[i] = parsed.Value(kFileOptions[i]);
    // Exactly one of the two is present by now.
    request.output = parsed.Has("-o") ? parsed.Value("-o") : parsed.Value("--output");
    // The output replaces what it names: never one of the files it is built from.
    for (int i = 0; i < 3; ++i)
      if (const std::string problem = SharedPathProblem({{kFileOptions[i], request.hexFiles[i]}, {"-o", request.output}});
          !problem.empty())
        throw UsageError(problem);
  } catch (const UsageError& e) {
    return ReportUsageError("pack", e.what());
  }

  try {
    // Collects the notes of all three files. They are printed only after the last file has been
    // read, so an error in any file is reported without them.
    std::vector<std::string> notes;
    std::vector<std::string> sections[3];
    // Throws at the first unusable file, before the output is touched.
    for (int i = 0; i < 3; ++i) sections[i] = ReadHexSection(request.hexFiles[i], notes);
    for (const std::string& note : notes) std::fprintf(stderr, "vantrel-cli pack: %s\n", note.c_str());
    // What is written is checked as "info" checks it: pack never leaves a container the
    // download would refuse.
    WriteFileWhole(request.output, ContainerText(request, sections), CheckDownloadable);
    // Reached only once the container is in place. The counts include each end-of-file record but
    // not the start address records left out: 10 data records, one start address and the end
    // record count as 11.
    std::printf("%s: %zu pre-loader, %zu flash-loader, %zu firmware records\n", request.output.c_str(),
                sections[0].size(), sections[1].size(), sections[2].size());
  } catch (const PackError& e) {
    std::fprintf(stderr, "vantrel-cli pack: %s\n", e.what());
    return kExitFailed;
  }
  return kExitOk;
}
