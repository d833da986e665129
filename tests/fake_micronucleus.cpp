// A stand-in for the micronucleus command-line uploader that behaves like the
// real one with no device attached: it checks its options, asks for the
// device, waits for the timeout and gives up with status 1. It has no signal
// handler, so SIGINT and SIGTERM end it. Like the AVRDUDE stand-in it first
// appends its argument vector, NUL-separated, to the file named by
// STAND_IN_RECORD. Two variables shorten a test:
//   FAKE_MICRONUCLEUS_WAIT_MS=n   wait n ms instead of the --timeout seconds
//   FAKE_MICRONUCLEUS_DEVICE=1    find a device at once: check that the file
//                                 can be read and exit 0
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stand_in_common.h"

namespace {

const char* const kUsage =
    "Usage: micronucleus [--help] [--run] [--dump-progress] [--fast-mode]\n"
    "       [--type intel-hex|raw] [--timeout integer] [--erase-only] [--info]\n"
    "       [--no-ansi] filename\n";

int usage_error(const char* message, const char* detail) {
  std::fprintf(stderr, "%s%s\n%s", message, detail, kUsage);
  return 1;
}

bool is_number(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!record_args(argc, argv)) {
    std::perror("fake micronucleus: cannot record");
    return 99;
  }

  long timeout_s = 0;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--timeout") {
      if (i + 1 >= argc || !is_number(argv[i + 1])) return usage_error("Invalid value for --timeout", "");
      timeout_s = std::atol(argv[++i]);
    } else if (arg == "--type") {
      if (i + 1 >= argc || (std::strcmp(argv[i + 1], "intel-hex") != 0 && std::strcmp(argv[i + 1], "raw") != 0))
        return usage_error("Unknown file type for --type", "");
      ++i;
    } else if (arg == "--run" || arg == "--no-ansi" || arg == "--erase-only" || arg == "--fast-mode" ||
               arg == "--dump-progress" || arg == "--info") {
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("Unknown option: ", argv[i]);
    } else if (file != nullptr) {
      return usage_error("Only one file name may be given: ", argv[i]);
    } else {
      file = argv[i];
    }
  }
  if (file == nullptr) return usage_error("No file name given", "");

  std::printf("> Please plug in the device (will time out in %ld seconds) ... \n", timeout_s);
  std::fflush(stdout);

  const char* device = std::getenv("FAKE_MICRONUCLEUS_DEVICE");
  if (device != nullptr && std::strcmp(device, "1") == 0) {
    std::FILE* image = std::fopen(file, "rb");
    if (image == nullptr) {
      std::fprintf(stderr, "> Error opening %s: %s\n", file, std::strerror(errno));
      return 1;
    }
    std::fclose(image);
    std::printf("> Device is found!\n> Micronucleus done. Thank you!\n");
    return 0;
  }

  const char* wait_ms = std::getenv("FAKE_MICRONUCLEUS_WAIT_MS");
  sleep_ms(wait_ms != nullptr ? std::atol(wait_ms) : timeout_s * 1000);
  std::printf("> Device search timed out!\n");
  return 1;
}
