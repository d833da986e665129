// Stands in for AVRDUDE. Every call is relayed to the real AVRDUDE lying beside
// this program as "avrdude_original", except calls for the "vellumbit" board,
// which go to the micronucleus uploader lying there too.

#include <cstring>
#include <initializer_list>

#include "avrdude_args.h"
#include "buffer.h"
#include "folder_names.h"
#include "messages.h"
#include "notice.h"
#include "start.h"

// Read by the setup program alone, to tell this version from another.
extern const char kVersionMark[];
[[gnu::used]] const char kVersionMark[] = UPLOAD_SHIM_VERSION_MARK UPLOAD_SHIM_VERSION;

namespace {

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
  const TextView avrdude_name = SHIM_TEXT("") UPLOAD_SHIM_ORIGINAL;

  // The programs lie beside the file this process was started from, as the
  // system names it, whatever argv[0] says. Only where the system does not
  // tell does argv[0] stand for it, and a bare name there means the caller
  // found this program through PATH, so the programs are looked up there too.
  const TextView caller_name = argc > 0 ? argv[0] : SHIM_TEXT("");
  const TextView started = started_file();
  const TextView program_path = started.empty() ? caller_name : started;
  const TextView install_dir(program_path.data(), program_path.size() - file_name(program_path).size());
  const bool search_path = started.empty() && install_dir.empty();

  // The child's argument vector: its name, the arguments, the null pointer.
  // AVRDUDE names itself in its messages after its argv[0]: the caller's, as
  // had it been called directly (empty where the caller gave none).
  const size_t count = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
  const Buffer<Char*> relay_argv(count + 2);
  Char no_name[] = SHIM_TEXT("");
  relay_argv.get()[0] = argc > 0 ? argv[0] : no_name;
  const avrdude_args::Reading call =
      avrdude_args::read_call(argc > 1 ? argv + 1 : argv, count, relay_argv.get() + 1, is_standard_output);

  if (call.road == avrdude_args::Road::kBoard) {
    write_notice("Running Vellumbit Uploader...");
    const Buffer<Char> board_program = program_beside(install_dir, SHIM_TEXT("") UPLOAD_SHIM_UPLOADER);
    const Buffer<Char> image = joined({call.flash_image});
    Char* board_argv[] = {board_program.get(),
                          const_cast<Char*>(SHIM_TEXT("--timeout")),
                          const_cast<Char*>(SHIM_TEXT("60")),
                          const_cast<Char*>(SHIM_TEXT("--run")),
                          const_cast<Char*>(SHIM_TEXT("--no-ansi")),
                          call.flash_image.empty() ? nullptr : image.get(),
                          nullptr};
    write_notice("Plug in device now... (will timeout in 60 seconds)");
    // Only now: a stop while a notice waits on a full pipe ends this
    // process, before any child exists, as it would end the uploader.
    const HeldSignals signals = hold_signals();
    return run_child({board_program.get(), board_argv, search_path}, signals);
  }

  const Buffer<Char> relay_program = program_beside(install_dir, avrdude_name);
  // A shim lying where AVRDUDE should be would relay to itself, level upon
  // level, until the machine's processes ran out. Started by a shim, it
  // bears the caller's name, so the file it was started from tells.
  if (same_name(file_name(caller_name), avrdude_name) || same_name(file_name(started), avrdude_name))
    refuse(relay_program.get(), "it is this shim, not AVRDUDE");

  // Where AVRDUDE writes data on standard output, that stream is its alone.
  write_notice("Running AVRDUDE...", call.data_on_stdout ? Stream::kError : Stream::kOutput);
  const HeldSignals signals = hold_signals();
  return run_child({relay_program.get(), relay_argv.get(), search_path}, signals);
}
