// Stands in for AVRDUDE. Every call is relayed to the real AVRDUDE lying beside
// this program as "avrdude_original", except calls for the "vellumbit" board,
// which go to the micronucleus uploader lying there too.

#include <cstring>
#include <initializer_list>

#include "buffer.h"
#include "messages.h"
#include "notice.h"
#include "start.h"
#include "stdout_data.h"

// Read by the setup program alone, to tell this version from another.
extern const char kVersionMark[];
[[gnu::used]] const char kVersionMark[] = UPLOAD_SHIM_VERSION_MARK UPLOAD_SHIM_VERSION;

namespace {

bool starts_with(TextView arg, TextView prefix) {
  return arg.size() >= prefix.size() && TextView(arg.data(), prefix.size()) == prefix;
}

// The parts one after another, as a C string.
Buffer<Char> joined(std::initializer_list<TextView> parts) {
  size_t size = 0;
  for (const TextView part : parts) size += part.size();
  Buffer<Char> text(size + 1);
  Char* end = text.get();
  for (const TextView part : parts) {
    if (part.empty()) continue;  // an empty view may have no data at all
    std::memcpy(end, part.data(), part.size() * sizeof(Char));
    end += part.size();
  }
  *end = 0;
  return text;
}

Buffer<Char> program_beside(TextView dir, TextView name) { return joined({dir, name, kProgramSuffix}); }

TextView file_name(TextView path) {
  const size_t last_separator = path.find_last_of(SHIM_TEXT("/\\"));
  if (last_separator != TextView::npos) path.remove_prefix(last_separator + 1);
  return path;
}

bool same_name(TextView name, TextView wanted) {
#ifdef _WIN32
  const auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; };
  // Windows file names ignore case, and a program may be named without .exe.
  if (name.size() == wanted.size() + kProgramSuffix.size()) {
    size_t i = wanted.size();
    while (i < name.size() && lower(name[i]) == kProgramSuffix[i - wanted.size()]) ++i;
    if (i != name.size()) return false;
    name.remove_suffix(kProgramSuffix.size());
  }
  if (name.size() != wanted.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(name[i]) != wanted[i]) return false;
  return true;
#else
  return name == wanted;
#endif
}

}  // namespace

int SHIM_MAIN(int argc, Char** argv) {
  const TextView flash_write_prefix = SHIM_TEXT("-Uflash:w:");
  const TextView programmer_prefix = SHIM_TEXT("-c");
  const TextView board_id = SHIM_TEXT("vellumbit");
  const TextView avrdude_name = SHIM_TEXT("avrdude_original");

  const TextView program_path = argc > 0 ? argv[0] : SHIM_TEXT("");
  const TextView program_name = file_name(program_path);
  const TextView install_dir(program_path.data(), program_path.size() - program_name.size());
  // A bare name means the caller found this program through PATH, so the
  // programs beside it are looked up there too.
  const bool search_path = install_dir.empty();

  // The child's argument vector: its name, the arguments, the null pointer.
  const Buffer<Char*> relay_argv_buffer(static_cast<size_t>(argc > 0 ? argc : 1) + 1);
  Char** relay_argv = relay_argv_buffer.get();
  const Buffer<Char> relay_program = program_beside(install_dir, avrdude_name);
  const ChildCommand relay_command{relay_program.get(), relay_argv, search_path};
  // AVRDUDE names itself in its messages after its argv[0]: the caller's, as
  // had it been called directly (empty where the caller gave none).
  Char no_name[] = SHIM_TEXT("");
  relay_argv[0] = argc > 0 ? argv[0] : no_name;
  size_t relayed = 1;

  TextView hex_file;
  TextView programmer_id;
  stdout_data::Scan scan;
  for (int i = 1; i < argc; ++i) {
    const TextView current_arg = argv[i];
    if (starts_with(current_arg, flash_write_prefix)) {
      hex_file = current_arg;
      hex_file.remove_prefix(flash_write_prefix.size());
      // AVRDUDE's format code (":i", ":r", ...) is optional: strip it only
      // when it is there, so that blink.hex and C:\b\blink.hex stay whole.
      if (hex_file.size() >= 2 && hex_file[hex_file.size() - 2] == ':') hex_file.remove_suffix(2);
    }
    if (starts_with(current_arg, programmer_prefix)) {
      programmer_id = current_arg;
      programmer_id.remove_prefix(programmer_prefix.size());
      if (programmer_id.size() > board_id.size()) programmer_id.remove_suffix(programmer_id.size() - board_id.size());
    }
    // An empty argument is left out, but for an option's value: relayed, it
    // keeps the next argument from being taken for that value.
    if (scan.next(current_arg) || !current_arg.empty()) relay_argv[relayed++] = argv[i];
  }
  relay_argv[relayed] = nullptr;

  if (programmer_id == board_id) {
    write_notice("Running Vellumbit Uploader...");
    const Buffer<Char> board_program = program_beside(install_dir, SHIM_TEXT("micronucleus"));
    const Buffer<Char> hex_arg = joined({hex_file});
    Char* board_argv[] = {board_program.get(),
                          const_cast<Char*>(SHIM_TEXT("--timeout")),
                          const_cast<Char*>(SHIM_TEXT("60")),
                          const_cast<Char*>(SHIM_TEXT("--run")),
                          const_cast<Char*>(SHIM_TEXT("--no-ansi")),
                          hex_file.empty() ? nullptr : hex_arg.get(),
                          nullptr};
    const ChildCommand board_command{board_program.get(), board_argv, search_path};
    write_notice("Plug in device now... (will timeout in 60 seconds)");
    // Only now: a stop while a notice waits on a full pipe ends this
    // process, before any child exists, as it would end the uploader.
    hold_signals();
    return run_child(board_command);
  }

  // A shim lying where AVRDUDE should be would relay to itself, level upon
  // level, until the machine's processes ran out. Started by a shim, it
  // bears the caller's name, so the file it was started from tells.
  if (same_name(program_name, avrdude_name) || same_name(file_name(started_file()), avrdude_name))
    refuse(relay_program.get(), "it is this shim, not AVRDUDE");

  // Where AVRDUDE writes data on standard output, that stream is its alone.
  const bool data_on_stdout = scan.puts_data();
  write_notice("Running AVRDUDE...", data_on_stdout ? Stream::kError : Stream::kOutput);
  hold_signals();
  return run_child(relay_command);
}
