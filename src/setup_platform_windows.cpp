#include <windows.h>

#include <cstdlib>

#include "setup_platform.h"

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

std::string debian_owner(const fs::path& /*file*/) { return {}; }

void make_runnable(const fs::path& /*file*/) {}

std::string shown(const fs::path& path) { return path.u8string(); }

void sync_file(const fs::path& file) {
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool synced = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
  const DWORD error = GetLastError();
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!synced)
    throw fs::filesystem_error("cannot write", file, std::error_code(static_cast<int>(error), std::system_category()));
}
