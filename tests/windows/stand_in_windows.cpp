// The recording stand-in for the programs the shim starts, for Windows. It
// prints a marker line and appends its whole argument vector as UTF-16LE
// code units, each element followed by a NUL unit, to the file named by
// STAND_IN_RECORD. Other variables steer it:
//   STAND_IN_PID=path      write its process id there first thing
//   STAND_IN_STARTED=path  write there, as UTF-16LE, the file it was started
//                          from (its first word may say otherwise)
//   STAND_IN_JOB=1         print whether it is in a job
//   STAND_IN_SLEEP_MS=n    sleep before exiting
//   STAND_IN_EXIT=n        exit with code n (0x... for a crash code)
//   STAND_IN_CTRL_C=n      exit with code n on Ctrl-C (set before the
//                          process id is written)
//   STAND_IN_LEAVE=path    start a copy of itself that runs on alone,
//                          detached, for a second and a half, then writes
//                          path; and exit at once
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? value : L"";
}

bool append(const std::wstring& path, const void* data, size_t size, bool truncate) {
  const HANDLE file = CreateFileW(path.c_str(), truncate ? GENERIC_WRITE : FILE_APPEND_DATA, 0, nullptr,
                                  truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  CloseHandle(file);
  return whole;
}

BOOL WINAPI on_ctrl_c(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  ExitProcess(static_cast<UINT>(std::wcstoul(env(L"STAND_IN_CTRL_C").c_str(), nullptr, 0)));
}

}  // namespace

// A program left running: a copy of this one, with no console and none of
// the streams, that marks the file once it has run its time.
int leave(const std::wstring& done) {
  wchar_t self[32768];
  const DWORD size = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  if (size == 0 || size >= sizeof self / sizeof self[0]) return 99;
  SetEnvironmentVariableW(L"STAND_IN_LEAVE", nullptr);
  SetEnvironmentVariableW(L"STAND_IN_DONE", done.c_str());
  SetEnvironmentVariableW(L"STAND_IN_SLEEP_MS", L"1500");
  SetEnvironmentVariableW(L"STAND_IN_RECORD", nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring line = L"\"" + std::wstring(self, size) + L"\"";
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup, &info))
    return 99;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (!env(L"STAND_IN_LEAVE").empty()) return leave(env(L"STAND_IN_LEAVE"));
  if (!env(L"STAND_IN_DONE").empty()) {
    Sleep(static_cast<DWORD>(std::wcstoul(env(L"STAND_IN_SLEEP_MS").c_str(), nullptr, 10)));
    return append(env(L"STAND_IN_DONE"), "done\n", 5, true) ? 0 : 99;
  }
  if (!env(L"STAND_IN_CTRL_C").empty()) SetConsoleCtrlHandler(on_ctrl_c, TRUE);
  if (!env(L"STAND_IN_PID").empty()) {
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    if (!append(env(L"STAND_IN_PID"), pid.data(), pid.size(), true)) return 99;
  }
  if (!env(L"STAND_IN_STARTED").empty()) {
    wchar_t started[32768];
    const DWORD size = GetModuleFileNameW(nullptr, started, sizeof started / sizeof started[0]);
    if (!append(env(L"STAND_IN_STARTED"), started, size * sizeof(wchar_t), true)) return 99;
  }
  std::printf("stand-in ran\n");
  BOOL in_job = FALSE;
  if (!env(L"STAND_IN_JOB").empty() && IsProcessInJob(GetCurrentProcess(), nullptr, &in_job))
    std::printf(in_job ? "in a job\n" : "in no job\n");
  std::fflush(stdout);

  std::wstring record;
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record += L'\0';
  }
  if (!append(env(L"STAND_IN_RECORD"), record.data(), record.size() * sizeof(wchar_t), false)) {
    std::fprintf(stderr, "stand-in: cannot record\n");
    return 99;
  }
  if (!env(L"STAND_IN_SLEEP_MS").empty())
    Sleep(static_cast<DWORD>(std::wcstoul(env(L"STAND_IN_SLEEP_MS").c_str(), nullptr, 10)));
  ExitProcess(static_cast<UINT>(std::wcstoul(env(L"STAND_IN_EXIT").c_str(), nullptr, 0)));
}
