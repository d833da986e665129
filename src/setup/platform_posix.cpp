// What the setup program needs from Linux and macOS. The few lines that
// differ between the two are marked.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "dir.h"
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

#ifndef __APPLE__
namespace {

// What a pipe brings until its writers have gone.
std::string read_to_end(int fd) {
  std::string all;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got > 0)
      all.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR)
      break;
  }
  return all;
}

}  // namespace
#endif

std::string debian_owner(const fs::path& file) {
#ifdef __APPLE__
  (void)file;  // no dpkg
  return {};
#else
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  // By its whole path and with an environment of its own: a PATH entry or a
  // setting of the caller's (LD_PRELOAD, DPKG_ADMINDIR) must not choose
  // what runs, or what it answers, least of all as root.
  char program[] = "/usr/bin/dpkg-query";
  char search[] = "-S";
  char* argv[] = {program, search, path.data(), nullptr};
  char fixed_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char locale[] = "LC_ALL=C";
  char* env[] = {fixed_path, locale, nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program, &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  const std::string answer = failed == 0 ? read_to_end(out[0]) : std::string();
  close(out[0]);
  int status = 0;
  if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // "package: /path" lines, after any "diversion by ..." lines.
  size_t line = 0;
  while (line < answer.size()) {
    const size_t end = std::min(answer.find('\n', line), answer.size());
    const std::string text = answer.substr(line, end - line);
    const size_t colon = text.find(": ");
    if (text.rfind("diversion by ", 0) != 0 && colon != std::string::npos) return text.substr(0, colon);
    line = end + 1;
  }
  return {};
#endif
}

namespace {

// The length of the UTF-8 character of printable text that begins there,
// or 0: a control character (C1 ones included) or a byte of no character.
size_t printable_at(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned first = byte(at);
  if (first < 0x80) return first >= 0x20 && first != 0x7f ? 1 : 0;
  size_t size = 0;
  unsigned min = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    size = 2;
    min = 0xa0;  // past the C1 controls
  } else if (first >= 0xe0 && first <= 0xef) {
    size = 3;
    min = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    size = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  unsigned code = first & (0x7fu >> size);
  for (size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return size;
}

}  // namespace

std::string escaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t size = printable_at(text, i);
    if (size > 0 && text[i] != '\\') {
      out.append(text, i, size);
      i += size;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    const char* named = c == '\\'   ? "\\\\"
                        : c == '\a' ? "\\a"
                        : c == '\b' ? "\\b"
                        : c == '\f' ? "\\f"
                        : c == '\n' ? "\\n"
                        : c == '\r' ? "\\r"
                        : c == '\t' ? "\\t"
                        : c == '\v' ? "\\v"
                                    : nullptr;
    if (named != nullptr) {
      out += named;
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
    }
  }
  return out;
}

std::string shown(const fs::path& path) { return escaped(path.string()); }

bool console_of_its_own() { return false; }

bool no_hard_links(const std::error_code& error) {
  // FAT and exFAT answer link with EPERM.
  return error == std::errc::cross_device_link || error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links;
}

bool read_only_file_system(const std::error_code& error) { return error == std::errc::read_only_file_system; }

std::string missing_usb_rule() {
#ifdef __linux__
  // Where udev looks, below a root that the tests may move; never as root,
  // whose reads a user's setting must not lead.
  const auto moved = geteuid() == 0 ? std::nullopt : env_path("UPLOAD_SHIM_SETUP_UDEV_ROOT");
  const fs::path root = moved ? *moved : fs::path("/");
  std::error_code error;
  // No udev running (a container): no rule is needed, nor could one help.
  if (!fs::is_directory(root / "run/udev", error)) return {};
  for (const char* dir : {"etc/udev/rules.d", "run/udev/rules.d", "lib/udev/rules.d", "usr/lib/udev/rules.d"}) {
    for (fs::directory_iterator it(root / dir, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() != ".rules") continue;
      std::optional<std::string> rules;
      try {
        rules = read_regular_file(it->path());
      } catch (const fs::filesystem_error&) {
        continue;
      }
      if (!rules) continue;
      std::string text = *rules;
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The board's vendor and product on one line.
      for (size_t line = 0; line < text.size();) {
        const size_t stop = std::min(text.find('\n', line), text.size());
        const std::string_view one(text.data() + line, stop - line);
        if (one.find("16d0") != std::string_view::npos && one.find("0753") != std::string_view::npos) return {};
        line = stop + 1;
      }
    }
  }
  const fs::path beside = own_path().parent_path() / "60-upload-shim.rules";
  const std::string rule = fs::is_regular_file(beside, error) ? shown(beside) : "60-upload-shim.rules";
  return "The vellumbit board's USB rule is not in place, so only root can reach its bootloader; to put it there "
         "(then plug the board in again): sudo install -m 644 " +
         rule + " /etc/udev/rules.d/ && sudo udevadm control --reload-rules";
#else
  return {};
#endif
}
