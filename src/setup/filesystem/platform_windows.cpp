#include <windows.h>

#include <cstdlib>

#include "platform.h"

const char* const kExe = ".exe";
const fs::path::value_type kPathListSeparator = L';';
const char* const kPermissionHint = "run it as an administrator";

fs::path own_path() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (size < name.size()) return fs::path(name.substr(0, size));
    name.resize(name.size() * 2);
  }
}

std::optional<fs::path> env_path(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return fs::path(value);
}

bool console_of_its_own() {
  // This process alone on its console: none was there when it started.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

bool no_hard_links(const std::error_code& error) {
  // FAT and exFAT have no hard links.
  return error == std::errc::not_supported || error == std::errc::function_not_supported ||
         error == std::errc::cross_device_link ||
         (error.category() == std::system_category() &&
          (error.value() == ERROR_NOT_SUPPORTED || error.value() == ERROR_INVALID_FUNCTION ||
           error.value() == ERROR_NOT_SAME_DEVICE));
}

bool read_only_file_system(const std::error_code& error) {
  return error == std::errc::read_only_file_system ||
         (error.category() == std::system_category() && error.value() == ERROR_WRITE_PROTECT);
}
