// The shim as avrdude.exe, run as a child process from a temporary tools
// folder with the recording stand-in beside it as avrdude_original.exe and
// micronucleus.exe. Runs under Wine, or on Windows itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../shim/board_cases.h"
#include "avrdude_args.h"

namespace fs = std::filesystem;

namespace {

// A build path of this machine, as Windows (Wine's Z: drive) names it.
std::wstring windows_path(const char* unix_path) {
  std::wstring path = L"Z:";
  for (const char* c = unix_path; *c != '\0'; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Quoted as the C runtime's parser undoes it: every argument in quotes, a
// run of backslashes doubled where a quote follows it.
std::wstring command_word(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring joined(const std::vector<std::wstring>& elements) {
  std::wstring record;
  for (const auto& e : elements) {
    record += e;
    record += L'\0';
  }
  return record;
}

struct Result {
  std::string out;
  std::string err;
  DWORD code = 0;
};

struct Reader {
  HANDLE pipe;
  std::string text;
};

DWORD WINAPI drain(void* arg) {
  auto* reader = static_cast<Reader*>(arg);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) reader->text.append(buffer, got);
  return 0;
}

// A fresh folder for the running test, in the temporary folder.
std::wstring test_dir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"shim-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         widen(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

class WindowsShim : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(windows_path(SHIM_EXE), shim);
    fs::copy_file(windows_path(STAND_IN_EXE), relay);
    fs::copy_file(windows_path(STAND_IN_EXE), uploader);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Starts the program with exactly this command line, the variables set
  // for the child's sake, and pipes on its output streams.
  PROCESS_INFORMATION start(const std::wstring& program, const std::wstring& command_line,
                            const std::vector<std::pair<std::wstring, std::wstring>>& env, HANDLE out, HANDLE err,
                            const std::wstring& cwd = L"") {
    std::vector<std::pair<std::wstring, std::wstring>> all = env;
    all.emplace_back(L"STAND_IN_RECORD", record_path);
    for (const auto& [name, value] : all) SetEnvironmentVariableW(name.c_str(), value.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    std::wstring line = command_line;
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
    EXPECT_TRUE(ok) << "cannot start the program: " << GetLastError();
    CloseHandle(in);
    for (const auto& entry : all) SetEnvironmentVariableW(entry.first.c_str(), nullptr);
    return info;
  }

  Result run(const std::wstring& program, const std::wstring& command_line,
             const std::vector<std::pair<std::wstring, std::wstring>>& env = {}, const std::wstring& cwd = L"") {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const PROCESS_INFORMATION info = start(program, command_line, env, out_write, err_write, cwd);
    CloseHandle(out_write);
    CloseHandle(err_write);
    Reader out{out_read, {}}, err{err_read, {}};
    HANDLE readers[2] = {CreateThread(nullptr, 0, drain, &out, 0, nullptr),
                         CreateThread(nullptr, 0, drain, &err, 0, nullptr)};
    Result result;
    if (info.hProcess != nullptr) {
      EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
      GetExitCodeProcess(info.hProcess, &result.code);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
    WaitForMultipleObjects(2, readers, TRUE, 30000);
    for (const HANDLE h : {readers[0], readers[1], out_read, err_read}) CloseHandle(h);
    result.out = out.text;
    result.err = err.text;
    return result;
  }

  // The shim under its full path, with these arguments after it.
  Result call(const std::vector<std::wstring>& args,
              const std::vector<std::pair<std::wstring, std::wstring>>& env = {}) {
    std::wstring line = command_word(shim);
    for (const auto& a : args) line += L" " + command_word(a);
    return run(shim, line, env);
  }

  std::wstring recorded() const {
    std::wstring record;
    const HANDLE file =
        CreateFileW(record_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return record;
    wchar_t buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      record.append(buffer, got / sizeof(wchar_t));
    CloseHandle(file);
    return record;
  }

  void forget_record() const { DeleteFileW(record_path.c_str()); }

  std::wstring dir = test_dir();
  std::wstring shim = dir + L"\\avrdude.exe";
  std::wstring relay = dir + L"\\avrdude_original.exe";
  std::wstring uploader = dir + L"\\micronucleus.exe";
  std::wstring record_path = dir + L"\\record";
};

const std::string kNotice = "Running AVRDUDE...\r\n";
const std::string kMarker = "stand-in ran\r\n";
const std::string kBoardNotices =
    "Running Vellumbit Uploader...\r\n"
    "Plug in device now... (will timeout in 60 seconds)\r\n";

TEST_F(WindowsShim, EveryCodeUnitOfEveryArgumentReachesAvrdude) {
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
  };
  const std::vector<Case> cases{
      {"typical call",
       {L"-CC:\\Program Files\\avr\\avrdude.conf", L"-v", L"-pm328p", L"-carduino", L"-PCOM3",
        L"-Uflash:w:C:\\Users\\me\\sketch\\blink.ino.hex:i"}},
      {"blanks and tabs", {L"a b", L"\tlead", L"trail ", L" ", L"x\ty"}},
      {"quotes", {L"\"", L"x\"y", L"\"\"", L"say \"hi\""}},
      {"backslashes before a quote", {L"a\\\"b", L"a\\\\\"b", L"\\\""}},
      {"backslashes at the end", {L"dir\\", L"dir with blank\\", L"two\\\\", L"\\"}},
      {"backslashes elsewhere stay",
       {L"a\\b", L"a\\\\b c", L"\\\\server\\share\\blink.hex", L"-Uflash:w:\\\\srv\\s\\b.hex:i"}},
      {"non-ASCII", {L"caf\u00e9", L"\u4e2d\u6587 \u0436", L"-Uflash:w:C:\\\u00fcber\\blink.hex:i"}},
      {"outside the BMP", {L"\U0001F600", L"x\U00010348y"}},
      {"unpaired surrogates",
       {std::wstring(1, static_cast<wchar_t>(0xD800)), std::wstring(L"a") + static_cast<wchar_t>(0xDC00)}},
      {"shell and cmd syntax stay text", {L"&", L"|", L"%PATH%", L"^", L"<in", L">out", L"!x!"}},
      {"empty arguments dropped", {L"", L"-v", L"", L"-pm328p", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AVRDUDE's first word is the caller's for the shim.
    std::vector<std::wstring> expected{shim};
    for (const auto& a : c.args)
      if (!a.empty()) expected.push_back(a);
    forget_record();
    const Result r = call(c.args);
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, kNotice + kMarker);
    EXPECT_TRUE(recorded() == joined(expected)) << "the child's argument vector differs";
  }
}

// The file started, as Windows names it, whatever the command line's first
// word says: AVRDUDE is the one beside it.
TEST_F(WindowsShim, AvrdudeIsTheOneBesideTheFileStarted) {
  for (const std::wstring folder : {L"\\a\\b", L"\\ide tools\\bin", L"\\elsewhere", L"\\on path"}) {
    fs::create_directories(dir + folder);
    fs::copy_file(windows_path(STAND_IN_EXE), dir + folder + L"\\avrdude_original.exe");
  }
  fs::copy_file(fs::path(shim), dir + L"\\a\\b\\avrdude.exe");
  fs::copy_file(fs::path(shim), dir + L"\\ide tools\\bin\\avrdude.exe");
  std::wstring forward = dir;
  for (auto& c : forward)
    if (c == L'\\') c = L'/';
  struct Case {
    const char* name;
    std::wstring file;      // the file started
    std::wstring own_path;  // the first word of the command line
    std::wstring started;
  };
  const std::wstring a_b = dir + L"\\a\\b\\avrdude.exe";
  const std::vector<Case> cases{
      {"backslashes", a_b, a_b, dir + L"\\a\\b\\avrdude_original.exe"},
      {"slashes", forward + L"/a/b/avrdude.exe", forward + L"/a/b/avrdude.exe", dir + L"\\a\\b\\avrdude_original.exe"},
      {"blanks in the folder", dir + L"\\ide tools\\bin\\avrdude.exe", dir + L"\\ide tools\\bin\\avrdude.exe",
       dir + L"\\ide tools\\bin\\avrdude_original.exe"},
      {"a first word naming another folder", a_b, dir + L"\\elsewhere\\avrdude.exe",
       dir + L"\\a\\b\\avrdude_original.exe"},
      // Neither PATH's nor the working folder's.
      {"a bare first word", shim, L"avrdude", relay},
  };
  const std::wstring started_path = dir + L"\\started";
  // The file as Windows names it, whichever separators the path was given with.
  const auto plain = [](std::wstring path) {
    for (auto& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
    return path;
  };
  const std::wstring path = L"C:\\nowhere;\"" + dir + L"\\on path\";C:\\windows\\system32";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_record();
    const Result r = run(c.file, L"\"" + c.own_path + L"\" -v", {{L"STAND_IN_STARTED", started_path}, {L"PATH", path}},
                         dir + L"\\elsewhere");
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_TRUE(recorded() == joined({c.own_path, L"-v"}));
    std::wstring started;
    const HANDLE file =
        CreateFileW(started_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    wchar_t buffer[4096];
    DWORD got = 0;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr)) started.assign(buffer, got / sizeof(wchar_t));
    CloseHandle(file);
    EXPECT_TRUE(plain(started) == plain(c.started)) << "started from another file";
  }
}

TEST_F(WindowsShim, ExitCodeIsTheChildsUnchanged) {
  for (const DWORD code : {0ul, 1ul, 3ul, 255ul, 256ul, 0xC0000005ul, 0xC000013Aul}) {
    SCOPED_TRACE(code);
    const Result r = call({L"-v"}, {{L"STAND_IN_EXIT", std::to_wstring(code)}});
    EXPECT_EQ(r.code, code);
  }
}

TEST_F(WindowsShim, AProgramThatCannotBeStartedIsReportedWith127Or126) {
  DeleteFileW(relay.c_str());
  Result r = call({L"-v"});
  EXPECT_EQ(r.code, 127u);
  EXPECT_EQ(r.out, kNotice);
  const std::string prefix = "upload_shim: cannot run '" + fs::path(relay).u8string() + "': ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;

  const HANDLE text = CreateFileW(relay.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(text, "not a program\r\n", 15, &written, nullptr);
  CloseHandle(text);
  r = call({L"-v"});
  EXPECT_EQ(r.code, 126u);
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
}

TEST_F(WindowsShim, AShimWhereAvrdudeShouldBeStartsNothing) {
  // Copies of the shim, one where AVRDUDE should be; names ignore case.
  const std::wstring bin = dir + L"\\self";
  fs::create_directories(bin);
  fs::copy_file(fs::path(shim), bin + L"\\avrdude.exe");
  fs::copy_file(fs::path(shim), bin + L"\\AVRDUDE_ORIGINAL.EXE");
  const std::string reason = "': it is this shim, not AVRDUDE\r\n";
  Result r = run(bin + L"\\avrdude.exe", command_word(bin + L"\\avrdude.exe") + L" -v");
  EXPECT_EQ(r.code, 126u);
  EXPECT_EQ(r.out, kNotice);
  EXPECT_EQ(r.err, "upload_shim: cannot run '" + fs::path(bin + L"\\avrdude_original.exe").u8string() + reason);
  const std::wstring as_original = bin + L"\\AVRDUDE_ORIGINAL.EXE";
  r = run(as_original, command_word(as_original) + L" -v");
  EXPECT_EQ(r.code, 126u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "upload_shim: cannot run '" + fs::path(bin + L"\\avrdude_original.exe").u8string() + reason);
}

TEST_F(WindowsShim, TheChildIsInTheShimsJobFromItsStart) {
  BOOL here = FALSE;
  ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &here));
  if (here) GTEST_SKIP() << "this test runs in a job already";
  const Result r = call({L"-v"}, {{L"STAND_IN_JOB", L"1"}});
  EXPECT_EQ(r.code, 0u);
  EXPECT_NE(r.out.find(kMarker + "in a job\r\n"), std::string::npos) << r.out;
}

TEST_F(WindowsShim, WhatTheChildLeavesRunningOutlivesTheShimAsItWouldADirectCall) {
  const std::wstring done = dir + L"\\left.done";
  DeleteFileW(done.c_str());
  const Result r = call({L"-v"}, {{L"STAND_IN_LEAVE", done}});
  EXPECT_EQ(r.code, 0u) << r.err;
  // The program left behind runs for a second and a half.
  bool marked = false;
  for (int tries = 0; tries < 100 && !marked; ++tries) {
    Sleep(50);
    marked = GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  EXPECT_TRUE(marked) << "the program the child left running was ended with the shim";
}

TEST_F(WindowsShim, TerminatingTheShimEndsTheChild) {
  const std::wstring pid_file = dir + L"\\child.pid";
  const PROCESS_INFORMATION shim_process =
      start(shim, command_word(shim) + L" -v", {{L"STAND_IN_SLEEP_MS", L"20000"}, {L"STAND_IN_PID", pid_file}},
            GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  DWORD child = 0;
  for (int tries = 0; tries < 1000 && child == 0; ++tries) {
    Sleep(10);
    FILE* file = _wfopen(pid_file.c_str(), L"r");
    if (file == nullptr) continue;
    unsigned long pid = 0;
    if (std::fscanf(file, "%lu\n", &pid) == 1) child = pid;
    std::fclose(file);
  }
  ASSERT_NE(child, 0u) << "the child did not start";
  const HANDLE child_handle = OpenProcess(SYNCHRONIZE, FALSE, child);
  ASSERT_NE(child_handle, nullptr);
  // As taskkill /F or an IDE's stop button does it: no chance to clean up.
  TerminateProcess(shim_process.hProcess, 1);
  WaitForSingleObject(shim_process.hProcess, 5000);
  EXPECT_EQ(WaitForSingleObject(child_handle, 5000), WAIT_OBJECT_0) << "the child outlived the shim";
  TerminateProcess(child_handle, 1);
  for (const HANDLE h : {child_handle, shim_process.hProcess, shim_process.hThread}) CloseHandle(h);
}

// The reading itself, in wide characters, from the table every platform shares.
TEST(WindowsReading, TheRoadAndTheFlashImage) {
  for (const BoardCase& c : board_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> args;
    for (const auto& a : c.args) args.push_back(widen(a));
    std::vector<wchar_t*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    std::vector<wchar_t*> kept(args.size() + 1, nullptr);
    const avrdude_args::Reading call =
        avrdude_args::read_call(pointers.data(), pointers.size(), kept.data(), [](TextView) { return false; });
    EXPECT_EQ(call.road == avrdude_args::Road::kBoard, c.road == kBoard);
    if (c.road == kBoard) {
      EXPECT_TRUE(std::wstring(call.image_prefix) + std::wstring(call.flash_image) == widen(c.hex_file.value_or("")));
    }
    size_t non_empty = 0;
    for (const auto& a : args) non_empty += a.empty() ? 0 : 1;
    EXPECT_EQ(call.kept, non_empty);
  }
}

// A few of its cases run, to show the shim acts on the reading.
TEST_F(WindowsShim, ChoiceOfRoadAndTheUploadersArguments) {
  const std::set<std::string> shown{"typical board call",
                                    "id apart from -c",
                                    "drive letter with format",
                                    "blanks in the path",
                                    "empty arguments around the board",
                                    "an image whose name begins with -"};
  for (const BoardCase& c : board_cases()) {
    if (shown.count(c.name) == 0) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> args;
    for (const auto& a : c.args) args.push_back(widen(a));
    std::vector<std::wstring> expected;
    if (c.road == kRelay) {
      expected.push_back(shim);
      for (const auto& a : args)
        if (!a.empty()) expected.push_back(a);
    } else {
      expected = {uploader, L"--timeout", L"60", L"--run", L"--no-ansi"};
      if (c.hex_file) expected.push_back(widen(*c.hex_file));
    }
    forget_record();
    const Result r = call(args);
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, (c.road == kRelay ? kNotice : kBoardNotices) + kMarker);
    EXPECT_TRUE(recorded() == joined(expected)) << "exactly one child, with exactly these arguments";
  }
}

}  // namespace
