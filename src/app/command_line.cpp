/*
 * Parses the few options veska takes and builds the help and usage texts from build settings.
 * Every argument is checked before any is acted on, so a bad argument anywhere fails even beside
 * --help. Every ending goes through print_and_exit, which exits with the given status only if the
 * text was flushed.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "build_settings.h"

namespace veska {

namespace {

// The exit status for any argument that is not understood; help and version exit 0.
constexpr int kUsageError = 2;

std::string usage_line(bool accepts_automation) {
  // With automation accepted this reads "Usage: veska [--help | --version | --automation]".
  return std::string("Usage: veska [--help | --version") + (accepts_automation ? " | --automation" : "") + "]\n";
}

[[noreturn]] void print_and_exit(std::FILE* stream, const std::string& text, int status) {
  std::fputs(text.c_str(), stream);
  // Help piped into a closed or full stream is not help given.
  std::exit(std::fflush(stream) == 0 ? status : 1);
}

}  // namespace

std::string help_text(bool accepts_automation) {
  const std::string id = build::kIdentifier;
  const std::string control_plane = build::kControlPlaneDefaultUrl;
  const std::string model_host = build::kModelHost;
  std::string text = usage_line(accepts_automation) +
                     "Veska, a desktop AI assistant: opens its window, or brings forward the one\n"
                     "already open.\n"
                     "\n"
                     "  --help        show this help and exit\n"
                     "  --version     show the version and exit\n";
  // The flag is listed only where read_command_line would accept it, so help never names an option
  // that would be refused.
  if (accepts_automation) text += "  --automation  let a WebDriver session drive the window (window tests only)\n";
  text +=
      "\n"
      "What it sends: nothing before you accept the terms in its window. Then it\n"
      "registers this computer with the Veska control plane (" + control_plane + ")\n"
      "and every 60 s sends it a signed heartbeat: the processor's name, the memory\n"
      "size, the models it has downloaded and the sharing settings. When you agree\n"
      "on its model screen, it downloads the model it answers with (2.5 to 5 GB,\n"
      "by the computer's memory) from " + model_host + ".\n"
      "Sharing spare compute is on by default: this computer then answers other\n"
      "people's prompts from the Veska network, within the limits you set; turn it\n"
      "off under Settings > Sharing.\n"
      "\n"
      "Environment:\n"
      "  VESKA_CONTROL_PLANE_URL  the control plane's address instead of the one above\n"
      "  VESKA_LLAMA_SERVER       the llama.cpp llama-server program to run instead of\n"
      "                           the one that comes with Veska\n"
      "  XDG_DATA_HOME, HOME      where the data folder is\n"
      "  XDG_CONFIG_HOME          where the store key file is kept when no Secret\n"
      "                           Service answers (else ~/.config)\n"
      "  PATH                     where llama-server and connectors' programs named\n"
      "                           without a folder are found\n"
      "  PROCESSOR_IDENTIFIER     the processor's name where /proc/cpuinfo gives none\n"
      "\n"
      "Data: $XDG_DATA_HOME/" + id + " (usually ~/.local/share/" + id + ").\n";
  return text;
}

CommandLine read_command_line(int argc, char** argv, bool accepts_automation) {
  CommandLine options;
  bool help = false;
  bool version = false;
  // Starts at 1 to skip the program name; for 'veska --help --bogus' the loop reaches '--bogus'
  // and exits with status 2 before help is printed.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (accepts_automation && arg == "--automation") {
      options.automation = true;
    } else {
      // For example '-x' gives "unknown option '-x'", while 'foo' gives "unexpected argument
      // 'foo'".
      const std::string what = arg.starts_with('-') ? "unknown option" : "unexpected argument";
      print_and_exit(stderr,
                     "veska: " + what + " '" + std::string(arg) + "'\n" + usage_line(accepts_automation) +
                         "Try 'veska --help' for more information.\n",
                     kUsageError);
    }
  }
  // Help is checked first, so asking for both prints only the help.
  if (help) print_and_exit(stdout, help_text(accepts_automation), 0);
  if (version) {
    print_and_exit(stdout, std::string(build::kProductName) + " " + build::kVersion + "\n", 0);
  }
  // Reached only when every argument was understood and neither help nor version was asked for.
  return options;
}

}  // namespace veska
