// Starts a program in a console of its own and types Ctrl-C there once the
// program is ready, the way a user at that console would; exits with the
// program's exit code. Ctrl-C reaches every process of the console, so this
// shows what the shim and its child do with it.
//   ctrl_c_launcher READY_FILE PROGRAM [ARGUMENT...]
// READY_FILE is written by the process that handles Ctrl-C (the stand-in's
// STAND_IN_PID) once it is ready for it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ctrl_c_launcher READY_FILE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::wstring line;
  for (int i = 2; i < argc; ++i) line += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                      &child)) {
    std::fprintf(stderr, "ctrl_c_launcher: cannot start: error %lu\n", GetLastError());
    return 2;
  }
  for (int waited = 0; GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES; waited += 10) {
    if (waited > 10000 || WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) {
      std::fprintf(stderr, "ctrl_c_launcher: the program did not get ready\n");
      return 2;
    }
  }
  // Into the program's console, deaf to the event it is about to send.
  FreeConsole();
  if (!AttachConsole(child.dwProcessId) || !SetConsoleCtrlHandler(nullptr, TRUE) ||
      !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "ctrl_c_launcher: cannot send Ctrl-C: error %lu\n", GetLastError());
    return 2;
  }
  DWORD code = 2;
  if (WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.hProcess, &code)) {
    TerminateProcess(child.hProcess, 2);
    std::fprintf(stderr, "ctrl_c_launcher: the program did not end\n");
    return 2;
  }
  return static_cast<int>(code);
}
