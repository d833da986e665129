#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwctype>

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

void rename_no_replace(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return;
  const DWORD error = GetLastError();
  const std::error_code code = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                                   ? std::make_error_code(std::errc::file_exists)
                                   : std::error_code(static_cast<int>(error), std::system_category());
  throw fs::filesystem_error("cannot rename", from, to, code);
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

void give_owner_of(const fs::path& /*file*/, const fs::path& /*like*/) {}

FolderLock::FolderLock(const fs::path& dir, int wait_s) {
  // A mutex named after the folder's full path, case-folded as Windows
  // compares file names; a hash keeps the name within bounds.
  std::error_code error;
  std::wstring path = fs::absolute(dir, error).lexically_normal().wstring();
  uint64_t hash = 14695981039346656037ULL;
  for (wchar_t c : path) {
    c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ULL;
  }
  wchar_t name[64];
  swprintf(name, 64, L"Local\\upload-shim-setup-%016llx", static_cast<unsigned long long>(hash));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    locked_ = true;
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(wait_s) * 1000);
  // Abandoned: a run that held it ended without letting go; it is ours now.
  locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

FolderLock::~FolderLock() {
  if (handle_ == -1) return;
  const auto mutex = reinterpret_cast<HANDLE>(handle_);
  if (locked_) ReleaseMutex(mutex);
  CloseHandle(mutex);
}
