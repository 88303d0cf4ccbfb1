// vantrel-cli: the firmware download without a window, for scripts, production lines and
// machines without a display.
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "platform/program_start.h"
#include "version_texts.h"

namespace {

const char kUsage[] =
    "usage: vantrel-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Loads firmware from a container (.fwc) into a device over a serial line.\n"
    "\n"
    "commands:\n"
    "  info FILE.fwc [--json]            check a container and show what it holds\n"
    "  download FILE.fwc --port PORT     download a container to the device\n"
    "  ports                             list the serial ports of this machine\n"
    "  pack ... -o OUT.fwc               build a container from three Intel HEX files\n"
    "\n"
    "  --help                            this text; COMMAND --help explains a command\n"
    "  --version                         the program's version\n"
    "\n"
    "exit codes: 0 done, 1 failed, 2 usage error, 3 aborted\n";

}  // namespace

int main(int argc, char** argv) {
  // The trace log writes date and time the way the user's locale does.
  std::setlocale(LC_TIME, "");
  // A reader that goes away (`| head`) must not end a download half way: writes then fail
  // quietly, the run goes on to its end and exits with its own code.
#ifdef SIGPIPE  // Windows has no such signal: a failed write fails there
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // A file grown past the size limit fails its write, which is reported, instead of ending the
  // run with the port and the device in the middle of a line.
#ifdef SIGXFSZ  // Windows has no size limit signal
  std::signal(SIGXFSZ, SIG_IGN);
#endif

  ShowUtf8OnConsole();
  const std::vector<std::string> all = ProgramArguments(argc, argv);
  if (all.size() < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = all[1];
  const Arguments args(all.begin() + 2, all.end());

  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("vantrel-cli %s\n", VANTREL_FILE_VERSION);
    return kExitOk;
  }
  if (command == "info") return RunInfo(args);
  if (command == "download") return RunDownload(args);
  if (command == "ports") return RunPorts(args);
  if (command == "pack") return RunPack(args);

  std::fprintf(stderr, "vantrel-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return kExitUsage;
}
