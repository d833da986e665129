// What the setup program needs from Linux and macOS. The few lines that
// differ between the two are marked.

#include <cstdlib>
#include <string>

#include "platform.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

const char* const kExe = "";
const fs::path::value_type kPathListSeparator = ':';
const char* const kPermissionHint = "run it as that folder's owner, or with sudo";

fs::path own_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(std::char_traits<char>::length(path.c_str()));
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  return error ? fs::path(path) : real;
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

bool console_of_its_own() { return false; }

bool no_hard_links(const std::error_code& error) {
  // FAT and exFAT answer link with EPERM.
  return error == std::errc::cross_device_link || error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links;
}

bool read_only_file_system(const std::error_code& error) { return error == std::errc::read_only_file_system; }
