/*
 * Sends opening, reading and resolving a path either through root's checked calls or through the
 * plain ones, by the flag fixed when the Gate is made. On root's way an empty result may come with
 * untrusted filled in, which tells a refusal from a missing file.
 */
#include "gate.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include "debian.h"

std::unique_ptr<Dir> Gate::folder(const fs::path& path, Untrusted& untrusted) const {
  if (as_root_) return open_roots_folder(path, untrusted);
  return std::make_unique<Dir>(path);
}

std::unique_ptr<Dir> Gate::folder_or_none(const fs::path& path) const {
  try {
    // The refusal's details are dropped here, so callers cannot tell a refused folder from a
    // missing one.
    Untrusted untrusted;
    return folder(path, untrusted);
  } catch (const fs::filesystem_error&) {
    return nullptr;
  }
}

std::optional<std::string> Gate::read(const fs::path& path, Untrusted& untrusted) const {
  return as_root_ ? read_roots_file(path, untrusted) : read_regular_file(path);
}

std::optional<std::string> Gate::read_beside_program(const fs::path& path) { return read_regular_file(path); }

std::optional<fs::path> Gate::file_path(const fs::path& path, Untrusted& untrusted) const {
  if (as_root_) return roots_file_path(path, untrusted);
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  // error is looked at first, because a failed canonical leaves real empty.
  if (error || !fs::is_regular_file(real, error)) return std::nullopt;
  return real;
}

bool Gate::may_run(const std::string& program) const {
#ifdef _WIN32
  (void)program;
  return true;
#else
  return access(program.c_str(), X_OK) == 0;
#endif
}

std::optional<unsigned> Gate::owner(const fs::path& path) const { return owner_of(path); }

std::string Gate::packages_owning(const fs::path& file) const {
  return dpkg_may_own(file) ? debian_owner(file) : std::string();
}
