// Stands in for AVRDUDE. Every call is relayed to the real AVRDUDE lying beside
// this program as "avrdude_original", except calls for the "vellumbit" board,
// which go to the micronucleus uploader lying there too.

#include <string>
#include <vector>

#include "child.h"

namespace {

bool starts_with(TextView arg, TextView prefix) {
  return arg.size() >= prefix.size() && arg.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int SHIM_MAIN(int argc, Text::value_type** argv) {
  hold_signals();

  const TextView flash_write_prefix = SHIM_TEXT("-Uflash:w:");
  const TextView programmer_prefix = SHIM_TEXT("-c");
  const TextView board_id = SHIM_TEXT("vellumbit");

  const TextView program_path = argc > 0 ? argv[0] : SHIM_TEXT("");
  const size_t last_separator = program_path.find_last_of(SHIM_TEXT("/\\"));
  const TextView install_dir =
      last_separator == TextView::npos ? TextView() : program_path.substr(0, last_separator + 1);
  // A bare name means the caller found this program through PATH, so the
  // programs beside it are looked up there too.
  const bool search_path = install_dir.empty();

  ChildCommand relay_command{Text(install_dir) + SHIM_TEXT("avrdude_original") + kProgramSuffix, {}, search_path};
  relay_command.args.reserve(static_cast<size_t>(argc > 0 ? argc : 1));

  TextView hex_file;
  TextView programmer_id;
  for (int i = 1; i < argc; ++i) {
    const TextView current_arg = argv[i];
    if (starts_with(current_arg, flash_write_prefix)) {
      hex_file = current_arg.substr(flash_write_prefix.size());
      // AVRDUDE's format code (":i", ":r", ...) is optional: strip it only
      // when it is there, so that blink.hex and C:\b\blink.hex stay whole.
      if (hex_file.size() >= 2 && hex_file[hex_file.size() - 2] == ':') hex_file.remove_suffix(2);
    }
    if (starts_with(current_arg, programmer_prefix))
      programmer_id = current_arg.substr(programmer_prefix.size(), board_id.size());
    if (!current_arg.empty()) relay_command.args.push_back(argv[i]);
  }

  if (programmer_id == board_id) {
    write_notice("Running Vellumbit Uploader...");
    ChildCommand board_command{Text(install_dir) + SHIM_TEXT("micronucleus") + kProgramSuffix,
                               {SHIM_TEXT("--timeout"), SHIM_TEXT("60"), SHIM_TEXT("--run"), SHIM_TEXT("--no-ansi")},
                               search_path};
    const Text hex_arg(hex_file);
    if (!hex_arg.empty()) board_command.args.push_back(hex_arg.c_str());
    write_notice("Plug in device now... (will timeout in 60 seconds)");
    return run_child(board_command);
  }

  write_notice("Running AVRDUDE...");
  return run_child(relay_command);
}
