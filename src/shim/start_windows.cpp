// Starting and waiting for the child on Windows, so that the caller sees what
// it would see had it started the child itself: Ctrl-C and Ctrl-Break reach
// the child through the console they share, the child ends when this process
// is terminated, and this process ends with the child's exit code.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "buffer.h"
#include "messages.h"
#include "notice.h"
#include "start.h"

namespace {

// The console's events are the child's to act on; this process waits for it.
BOOL WINAPI wait_for_child(DWORD /*event*/) { return TRUE; }

void report(const wchar_t* what, const std::wstring& path, DWORD error) {
  wchar_t* reason = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&reason), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(reason, length) : L"error " + std::to_wstring(error);
  LocalFree(reason);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  write_wide(Stream::kError, what + path + L"': " + text + L"\r\n");
}

// Quotes an argument so that the C runtime's parser (and CommandLineToArgvW)
// gives it back unchanged: backslashes count only before a quote.
void append_quoted(std::wstring& line, const wchar_t* arg) {
  const std::wstring_view text = arg;
  if (!text.empty() && text.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += text;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and the quote escaped.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Before the closing quote, too.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The files to try: the path itself, or the name in each PATH entry. Unlike
// CreateProcess's own search, never the current directory or the system's.
std::vector<std::wstring> candidates(const ChildCommand& command) {
  const std::wstring name = command.program;
  if (!command.search_path) return {name};
  std::vector<std::wstring> result;
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return result;
  std::wstring entries(size, L'\0');
  entries.resize(GetEnvironmentVariableW(L"PATH", entries.data(), size));
  size_t start = 0;
  while (start <= entries.size()) {
    const size_t end = std::min(entries.find(L';', start), entries.size());
    std::wstring entry = entries.substr(start, end - start);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) {
      if (entry.back() != L'\\' && entry.back() != L'/') entry += L'\\';
      result.push_back(entry + name);
    }
    start = end + 1;
  }
  return result;
}

bool not_there(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_NETPATH || error == ERROR_INVALID_DRIVE;
}

// Declared by the headers for Windows 10 and later only.
#ifdef PROC_THREAD_ATTRIBUTE_JOB_LIST
constexpr DWORD_PTR kJobList = PROC_THREAD_ATTRIBUTE_JOB_LIST;
#else
constexpr DWORD_PTR kJobList = ProcThreadAttributeValue(ProcThreadAttributeJobList, FALSE, TRUE, FALSE);
#endif

// A job that ends its processes when its last handle closes, which happens
// when this process ends in whatever way.
HANDLE job_that_dies_with_this_process() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

HeldSignals hold_signals() {
  SetConsoleCtrlHandler(wait_for_child, TRUE);
  return {};
}

TextView started_file() {
  static wchar_t path[32768];
  const DWORD size = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  return size > 0 && size < sizeof path / sizeof path[0] ? TextView(path, size) : TextView();
}

TextView own_file() {
  const TextView started = started_file();
  if (started.empty()) return TextView();
  const HANDLE file = CreateFileW(started.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TextView();
  static wchar_t path[32768];
  const DWORD size = GetFinalPathNameByHandleW(file, path, sizeof path / sizeof path[0], FILE_NAME_NORMALIZED);
  CloseHandle(file);
  if (size == 0 || size >= sizeof path / sizeof path[0]) return TextView();
  // The final path in its long form, \\?\C:\... or \\?\UNC\server\...:
  // given back in the form the module's own path takes.
  TextView final_path(path, size);
  const TextView long_form = L"\\\\?\\";
  const TextView unc = L"UNC\\";
  if (final_path.substr(0, long_form.size()) != long_form) return final_path;
  final_path.remove_prefix(long_form.size());
  if (final_path.substr(0, unc.size()) != unc) return final_path;
  // \\server\share: the two characters before "server" made backslashes.
  final_path.remove_prefix(unc.size() - 2);
  path[final_path.data() - path] = L'\\';
  path[final_path.data() - path + 1] = L'\\';
  return final_path;
}

namespace {

// The child's command line. Its own name is quoted whole: the runtime takes
// the first word literally up to its closing quote, and the first word it
// took from this process's command line cannot hold a quote.
std::wstring command_line(wchar_t** argv) {
  std::wstring line = L"\"" + std::wstring(argv[0]) + L"\"";
  for (wchar_t** arg = argv + 1; *arg != nullptr; ++arg) {
    line += L' ';
    append_quoted(line, *arg);
  }
  return line;
}

// This process's standard streams, handed over only if they may be inherited.
STARTUPINFOW standard_streams() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return startup;
}

// The child, started suspended, and the job that ends it with this process.
struct Started {
  bool started = false;
  DWORD error = ERROR_FILE_NOT_FOUND;  // why not, where it was not
  PROCESS_INFORMATION child{};
  bool born_in_job = false;
};

// Starts the first candidate there is, born inside the job (Windows 10 and
// later), so that no moment exists in which this process could end and
// leave the child outside. Where the attribute is refused, the child is
// started as before, suspended, to be put in the job before it runs a
// single instruction. Without a job (one that forbids nesting) the upload
// still runs, only not bound to this process.
Started start_in_job(const ChildCommand& command, const std::wstring& line, HANDLE job) {
  STARTUPINFOW startup = standard_streams();
  STARTUPINFOEXW startup_ex{};
  startup_ex.StartupInfo = startup;
  startup_ex.StartupInfo.cb = sizeof startup_ex;
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  const Buffer<char> list(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.get());
  Started result;
  result.born_in_job = job != nullptr && InitializeProcThreadAttributeList(attributes, 1, 0, &list_size);
  const bool list_made = result.born_in_job;
  result.born_in_job =
      result.born_in_job && UpdateProcThreadAttribute(attributes, 0, kJobList, &job, sizeof job, nullptr, nullptr);
  if (result.born_in_job) startup_ex.lpAttributeList = attributes;

  for (const std::wstring& path : candidates(command)) {
    // CreateProcessW may write to the command line.
    std::wstring writable = line;
    if (result.born_in_job && CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, TRUE,
                                             CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                             &startup_ex.StartupInfo, &result.child)) {
      result.started = true;
      break;
    }
    if (result.born_in_job) {
      result.error = GetLastError();
      if (result.error != ERROR_INVALID_PARAMETER && result.error != ERROR_NOT_SUPPORTED) {
        if (!not_there(result.error)) break;
        continue;
      }
      // An older Windows: the attribute refused, the start as before.
      result.born_in_job = false;
      writable = line;
    }
    if (CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &result.child)) {
      result.started = true;
      break;
    }
    result.error = GetLastError();
    if (!not_there(result.error)) break;
  }
  if (list_made) DeleteProcThreadAttributeList(attributes);
  return result;
}

// Waits for the child's end and gives its exit code. What it left running
// then lives on, as it would after a direct call: the job no longer ends its
// processes with this one.
int wait_and_release(const PROCESS_INFORMATION& child, HANDLE job, const std::wstring& program) {
  DWORD code = 1;
  if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.hProcess, &code)) {
    report(L"upload_shim: cannot wait for '", program, GetLastError());
    code = 126;
  }
  CloseHandle(child.hProcess);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
    // A job that keeps its limit ends those processes with this one: the
    // upload itself has ended by then, so nothing more can be done.
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &none, sizeof none);
  }
  return static_cast<int>(code);
}

}  // namespace

int run_child(const ChildCommand& command, const HeldSignals& /*signals*/) {
  const std::wstring program = command.program;
  const HANDLE job = job_that_dies_with_this_process();
  const Started start = start_in_job(command, command_line(command.argv), job);
  if (!start.started) {
    if (job != nullptr) CloseHandle(job);
    report(kCannotRunWide.data(), program, start.error);
    return not_there(start.error) ? 127 : 126;
  }
  // A child outside the job still runs: only not bound to this process.
  if (job != nullptr && !start.born_in_job) AssignProcessToJobObject(job, start.child.hProcess);
  ResumeThread(start.child.hThread);
  CloseHandle(start.child.hThread);
  return wait_and_release(start.child, job, program);
}
