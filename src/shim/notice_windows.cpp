// The shim's own lines on Windows: UTF-16 on a console, UTF-8 elsewhere.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "buffer.h"
#include "messages.h"
#include "notice.h"

void write_wide(Stream stream, std::wstring_view text) {
  const HANDLE handle = GetStdHandle(stream == Stream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  // A pipe or a file gets UTF-8; an unpaired surrogate in a path becomes U+FFFD there.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void write_notice(std::string_view line, Stream stream) {
  const HANDLE out = GetStdHandle(stream == Stream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::string text(line);
  text += "\r\n";
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void* allocate(size_t count, size_t size) {
  void* memory = std::calloc(count, size);
  if (memory == nullptr) {
    write_wide(Stream::kError, L"upload_shim: cannot start: Not enough memory resources are available.\r\n");
    ExitProcess(126);
  }
  return memory;
}

void refuse(TextView program, std::string_view reason) {
  write_wide(Stream::kError, std::wstring(kCannotRunWide) + std::wstring(program) + L"': " +
                                 std::wstring(reason.begin(), reason.end()) + L"\r\n");
  ExitProcess(126);
}

bool is_standard_output(TextView name) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION out_info{};
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(output, &out_info))
    return false;
  const Buffer<wchar_t> path(name.size() + 1);
  std::copy(name.begin(), name.end(), path.get());
  // Opened for no access at all: only to ask which file it is.
  const HANDLE named = CreateFileW(path.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named_info{};
  const bool same = GetFileInformationByHandle(named, &named_info) &&
                    named_info.dwVolumeSerialNumber == out_info.dwVolumeSerialNumber &&
                    named_info.nFileIndexHigh == out_info.nFileIndexHigh &&
                    named_info.nFileIndexLow == out_info.nFileIndexLow;
  CloseHandle(named);
  return same;
}
