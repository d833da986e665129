// The folder on Windows: names are reached by their full path, since a
// folder's handle cannot serve as a base for the file calls. New files are
// made with CREATE_NEW, which never opens what stands at the name, a
// reparse point included; renames and deletes act on the name itself.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <vector>

#include "dir.h"

namespace {

// The default argument is evaluated at each call, so call this straight after the Windows call
// that failed, or pass an error saved earlier. Both codes for a taken name become
// errc::file_exists, so a caller has one condition to test; other codes keep their number in
// system_category.
[[noreturn]] void fail(const char* what, const fs::path& path, DWORD error = GetLastError()) {
  const std::error_code code = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                                   ? std::make_error_code(std::errc::file_exists)
                                   : std::error_code(static_cast<int>(error), std::system_category());
  throw fs::filesystem_error(what, path, code);
}

// Closes its handle on the way out, a throw included. INVALID_HANDLE_VALUE marks an empty guard:
// code that hands the handle on, or closes it itself, stores that value here so that the handle is
// not closed twice.
struct Handle {
  HANDLE handle;
  explicit Handle(HANDLE value) : handle(value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Throws if the name is taken. Empty bytes skip the loop and make an empty file. A failure after
// the file is made leaves it at the name with what was written so far.
void write_new(const fs::path& path, const std::string& bytes) {
  Handle out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (out.handle == INVALID_HANDLE_VALUE) fail("cannot create", path);
  size_t done = 0;
  while (done < bytes.size()) {
    // At most 1 MiB a call, which keeps the cast to DWORD in range: 2.5 MiB go out as 1, 1 and 0.5
    // MiB. A short write is carried on from where it stopped.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!WriteFile(out.handle, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) fail("cannot write", path);
    done += wrote;
  }
  if (!FlushFileBuffers(out.handle)) fail("cannot write", path);
  const HANDLE handle = out.handle;
  // Closed by hand because the destructor drops the result of CloseHandle. The guard is emptied
  // first, so a throw on the next line does not close the handle again.
  out.handle = INVALID_HANDLE_VALUE;
  if (!CloseHandle(handle)) fail("cannot write", path);
}

}  // namespace

Dir::Dir(const fs::path& path) : path_(path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested before error, which may be set along with not_found. The codes thrown here matter:
  // Gate's answer reports a missing folder and a path that is no folder as kMissing, and other
  // codes as kFailed.
  if (status.type() == fs::file_type::not_found)
    throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::no_such_file_or_directory));
  if (error) throw fs::filesystem_error("cannot open", path, error);
  if (!fs::is_directory(status))
    throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::not_a_directory));
}

// A mutex leaves nothing in the folder: given back as the folder closes.
void Dir::unlock() {}

Dir::~Dir() {
  // Still 0 if lock made no mutex. After a wait that ran out, locked_ is false and the handle is
  // only closed. Windows lets a mutex be released by its owning thread alone, so a locked Dir must
  // end on the thread that called lock.
  if (mutex_ == 0) return;
  const auto mutex = reinterpret_cast<HANDLE>(mutex_);
  if (locked_) ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// Windows runs a program by its name alone.
bool Dir::runnable(const std::string& /*name*/) const { return true; }

// No owner is looked at: whatever stands at the name counts, a link with a missing target
// included.
bool Dir::mine(const std::string& name) const { return kind(name) != Kind::kNone; }

bool Dir::held(const std::string& /*name*/) const { return false; }

bool Dir::lock_left() const { return false; }

std::optional<unsigned> Dir::keeper(const std::string& /*name*/) const { return std::nullopt; }

unsigned Dir::owner() const { return 0; }

Dir::Kind Dir::kind(const std::string& name) const {
  std::error_code error;
  // Looks at the name itself, so a link to a folder is kLink and not kFolder.
  const fs::file_status status = fs::symlink_status(path_ / fs::u8path(name), error);
  if (status.type() == fs::file_type::not_found) return Kind::kNone;
  if (error) throw fs::filesystem_error("cannot read", path_ / fs::u8path(name), error);
  if (fs::is_symlink(status)) return Kind::kLink;
  if (fs::is_regular_file(status)) return Kind::kFile;
  if (fs::is_directory(status)) return Kind::kFolder;
  return Kind::kOther;
}

bool Dir::same(const std::string& a, As /*a_as*/, const std::string& b, As /*b_as*/) const {
  std::error_code error;
  // Follows links on both sides, whatever the As arguments ask. An error, such as a missing name,
  // counts as not the same.
  return fs::equivalent(path_ / fs::u8path(a), path_ / fs::u8path(b), error) && !error;
}

namespace {

// A file opened to read, or none where there is no such name; a folder, a
// device or a pipe is no file to take.
HANDLE open_to_read(const fs::path& file) {
  Handle in(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (in.handle == INVALID_HANDLE_VALUE) {
    // Saved at once, since the is_directory call below may overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return INVALID_HANDLE_VALUE;
    // CreateFileW refuses a folder with "access denied" unless asked for backup semantics, so this
    // tells a folder from a file that may not be read.
    if (error == ERROR_ACCESS_DENIED && fs::is_directory(file))
      throw fs::filesystem_error("not a program file", file, std::make_error_code(std::errc::is_a_directory));
    fail("cannot read", file, error);
  }
  if (GetFileType(in.handle) != FILE_TYPE_DISK)
    throw fs::filesystem_error("not a regular file", file, std::make_error_code(std::errc::invalid_argument));
  // Passes the handle to the caller, who must close it; both callers put it straight into a
  // Handle.
  const HANDLE opened = in.handle;
  in.handle = INVALID_HANDLE_VALUE;
  return opened;
}

// As much as fills the part, or what is left where that is less.
size_t read_part(HANDLE in, std::vector<char>& part, const fs::path& file) {
  size_t got = 0;
  // ReadFile may give less than asked for, so it is called until the part is full or the file
  // ends. Without this, same_bytes could compare parts of unequal length from equal files.
  while (got < part.size()) {
    DWORD more = 0;
    if (!ReadFile(in, part.data() + got, static_cast<DWORD>(part.size() - got), &more, nullptr))
      fail("cannot read", file);
    if (more == 0) break;
    got += more;
  }
  return got;
}

}  // namespace

std::optional<std::string> read_regular_file(const fs::path& file, uintmax_t most) {
  Handle in(open_to_read(file));
  if (in.handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // Asks for one byte beyond most, enough to learn that the file is too long without reading the
    // rest. With most at 10, a 12-byte file gives 11 bytes and stops there; a 10-byte file gives
    // 10, then 0, and is returned whole.
    const auto wanted = static_cast<DWORD>(std::min<uintmax_t>(sizeof buffer, most + 1 - bytes.size()));
    DWORD got = 0;
    if (!ReadFile(in.handle, buffer, wanted, &got, nullptr)) fail("cannot read", file);
    if (got == 0) return bytes;
    if (bytes.size() + got > kLargestFile)
      throw fs::filesystem_error("will not read", file, std::make_error_code(std::errc::file_too_large));
    bytes.append(buffer, got);
    // Too long for the caller gives an empty string, just as an empty file does; a missing file
    // gives nullopt instead.
    if (bytes.size() > most) return std::string();
  }
}

std::optional<std::string> Dir::read(const std::string& name, uintmax_t most) const {
  return read_regular_file(path_ / fs::u8path(name), most);
}

bool Dir::same_bytes(const std::string& a, const std::string& b) const {
  const fs::path path_a = path_ / fs::u8path(a);
  const fs::path path_b = path_ / fs::u8path(b);
  Handle first(open_to_read(path_a));
  Handle second(open_to_read(path_b));
  // A missing file equals nothing, not even another missing one.
  if (first.handle == INVALID_HANDLE_VALUE || second.handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size_a{}, size_b{};
  if (!GetFileSizeEx(first.handle, &size_a)) fail("cannot read", path_a);
  if (!GetFileSizeEx(second.handle, &size_b)) fail("cannot read", path_b);
  // Unequal sizes settle it before any content is read, and before the limit on size is applied.
  if (size_a.QuadPart != size_b.QuadPart) return false;
  if (static_cast<uintmax_t>(size_a.QuadPart) > kLargestFile)
    throw fs::filesystem_error("will not read", path_a, std::make_error_code(std::errc::file_too_large));
  // Side by side, a part of each at a time, as on POSIX.
  std::vector<char> part_a(size_t{1} << 20), part_b(part_a.size());
  for (;;) {
    const size_t got_a = read_part(first.handle, part_a, path_a);
    const size_t got_b = read_part(second.handle, part_b, path_b);
    // The lengths are compared again because the files are opened with write sharing and may
    // change after their sizes were taken. Two equal files of 1.5 MiB match on 1 MiB, then on 0.5
    // MiB, and end on two empty parts.
    if (got_a != got_b || std::memcmp(part_a.data(), part_b.data(), got_a) != 0) return false;
    if (got_a == 0) return true;
  }
}

std::string Dir::link_target(const std::string& name) const {
  // Gives the target as stored in the link, unresolved; throws if the name is no link. Returning
  // it as std::string relies on C++17's u8string.
  return fs::read_symlink(path_ / fs::u8path(name)).u8string();
}

// Content and the owner to copy have no effect here: the file is made with default security.
void Dir::create(const std::string& name, const std::string& bytes, Content /*content*/,
                 const std::string& /*owner_like*/) const {
  write_new(path_ / fs::u8path(name), bytes);
}

void Dir::copy(const std::string& from, const std::string& to) const {
  const auto bytes = read(from);
  // The code is passed explicitly because a missing file comes back as nullopt, by which time the
  // last error may be another call's.
  if (!bytes) fail("cannot read", path_ / fs::u8path(from), ERROR_FILE_NOT_FOUND);
  write_new(path_ / fs::u8path(to), *bytes);
}

void Dir::copy_link(const std::string& from, const std::string& to) const {
  // The target is copied as it stands, so a relative one is resolved from the new link's place.
  const fs::path target = fs::read_symlink(path_ / fs::u8path(from));
  if (kind(to) != Kind::kNone)
    throw fs::filesystem_error("cannot create", path_ / fs::u8path(to), std::make_error_code(std::errc::file_exists));
  fs::create_symlink(target, path_ / fs::u8path(to));
}

std::error_code Dir::hard_link(const std::string& from, const std::string& to) const {
  std::error_code error;
  // Failure is returned and not thrown, so the caller must look at the result.
  fs::create_hard_link(path_ / fs::u8path(from), path_ / fs::u8path(to), error);
  return error;
}

void Dir::make_folder(const std::string& name) const {
  // Under the user's own settings folder, whose rights it takes.
  if (!CreateDirectoryW((path_ / fs::u8path(name)).c_str(), nullptr)) fail("cannot create", path_ / fs::u8path(name));
}

void Dir::rename_no_replace(const std::string& from, const std::string& to) const {
  // Without MOVEFILE_REPLACE_EXISTING a taken name makes this fail, in one step with the move, so
  // no check beforehand is needed. Write-through holds the return until the move is on disk.
  if (MoveFileExW((path_ / fs::u8path(from)).c_str(), (path_ / fs::u8path(to)).c_str(), MOVEFILE_WRITE_THROUGH)) return;
  const DWORD error = GetLastError();
  const std::error_code code = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                                   ? std::make_error_code(std::errc::file_exists)
                                   : std::error_code(static_cast<int>(error), std::system_category());
  throw fs::filesystem_error("cannot rename", path_ / fs::u8path(from), path_ / fs::u8path(to), code);
}

void Dir::rename(const std::string& from, const std::string& to) const {
  // Unlike rename_no_replace, this replaces a file that stands at the new name.
  fs::rename(path_ / fs::u8path(from), path_ / fs::u8path(to));
}

// A missing name is no error: fs::remove returns false, which is dropped. A link is removed, not
// its target.
void Dir::remove(const std::string& name) const { fs::remove(path_ / fs::u8path(name)); }

bool Dir::still_at_path() const { return true; }

Dir::Locked Dir::lock(int wait_s) {
  // A mutex named after the folder's full path, case-folded as Windows
  // compares file names; a hash keeps the name within bounds.
  std::error_code error;
  // Made absolute and normal so that spellings such as C:\a\..\b and C:\b give the same mutex.
  const std::wstring whole = fs::absolute(path_, error).lexically_normal().wstring();
  uint64_t hash = 14695981039346656037ULL;
  for (wchar_t c : whole) {
    c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ULL;
  }
  wchar_t name[64];
  // The prefix is 24 characters and the hash 16 hex digits, so 40 and the terminator fit in 64.
  // Changing the prefix or the hash would keep old and new builds from excluding each other.
  swprintf(name, 64, L"Local\\upload-shim-setup-%016llx", static_cast<unsigned long long>(hash));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return Locked::kNoLocks;
  // Stored before the wait, so the destructor closes the handle on a kBusy result too.
  mutex_ = reinterpret_cast<intptr_t>(mutex);
  const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(wait_s) * 1000);
  // Abandoned: a run that held it ended without letting go; it is ours now.
  locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  return locked_ ? Locked::kHeld : Locked::kBusy;
}

void Dir::list(const std::function<bool(const std::string& name, Kind kind)>& each) const {
  std::error_code error;
  // An error ends the loop, here or at the break, and is thrown after it; a callback that returns
  // false ends the listing without one.
  for (fs::directory_iterator it(path_, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    const Kind what = fs::is_symlink(status)        ? Kind::kLink
                      : fs::is_directory(status)    ? Kind::kFolder
                      : fs::is_regular_file(status) ? Kind::kFile
                                                    : Kind::kOther;
    if (!each(it->path().filename().u8string(), what)) return;
  }
  if (error) throw fs::filesystem_error("cannot list", path_, error);
}

Dir::Identity Dir::identity() const {
  std::error_code error;
  const fs::path real = fs::canonical(path_, error);
  if (error) throw fs::filesystem_error("cannot read", path_, error);
  // Gate's folder_identity must build the same pair, as packages_owning compares the two.
  return {0, real.native()};
}

fs::path Dir::real_path() const {
  std::error_code error;
  const fs::path real = fs::canonical(path_, error);
  return error ? path_ : real;
}
