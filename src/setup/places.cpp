#include "places.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "debian.h"
#include "dir.h"
#include "folder_names.h"
#include "platform.h"
#include "shown.h"
#include "trust.h"

namespace {

// How an IDE lays out the folders below its base.
enum class Layout {
  kDataFolder,  // the data folder of IDE 2.x and its command-line tool
  kIde1,        // the installation of an IDE 1.x
};

// Where a base comes from.
enum class From {
  kFolder,     // the folder `below` in the folder an environment variable names
  kCliConfig,  // directories.data of the YAML file `below` in that folder
  kLauncher,   // the installation a program on PATH, named by `below`, resolves into
};

struct Place {
  const char* env;
  const char* below;
  From from;
  Layout layout;
};

// Another operating system is another list. PlatformIO is not among them:
// its AVR builder hands the programmer to AVRDUDE apart from -c, so no call
// of its can take the board road, and there the shim would only add a
// process. A PlatformIO folder named on the command line is still taken.
#if defined(_WIN32)
const Place kPlaces[] = {
    {"ARDUINO_DIRECTORIES_DATA", "", From::kFolder, Layout::kDataFolder},
    {"USERPROFILE", ".arduinoIDE/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {"LOCALAPPDATA", "Arduino15", From::kFolder, Layout::kDataFolder},
    {"USERPROFILE", "Documents/ArduinoData", From::kFolder, Layout::kDataFolder},
    {"ProgramFiles(x86)", "Arduino", From::kFolder, Layout::kIde1},
    {"ProgramFiles", "Arduino", From::kFolder, Layout::kIde1},
};
#elif defined(__APPLE__) || defined(UPLOAD_SHIM_SETUP_MACOS_PLACES)
// (Built on Linux too, for the tests to expand it over a fake home.)
#define MACOS_PLACES 1
const Place kPlaces[] = {
    {"ARDUINO_DIRECTORIES_DATA", "", From::kFolder, Layout::kDataFolder},
    {"HOME", ".arduinoIDE/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {"HOME", "Library/Arduino15/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {"HOME", "Library/Arduino15", From::kFolder, Layout::kDataFolder},
};
#else
const Place kPlaces[] = {
    {"ARDUINO_DIRECTORIES_DATA", "", From::kFolder, Layout::kDataFolder},
    {"HOME", ".arduinoIDE/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {"HOME", ".arduino15/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {"HOME", ".arduino15", From::kFolder, Layout::kDataFolder},
    // Ubuntu's snap of the IDE keeps its data folder in the snap's own home.
    // (The Flathub IDEs use ~/.arduino15 itself.)
    {"HOME", "snap/arduino/current/.arduino15", From::kFolder, Layout::kDataFolder},
    {"PATH", "arduino", From::kLauncher, Layout::kIde1},
};
#endif

// The folders below a base that may hold an AVRDUDE; a `*` in a name stands
// for any text.
struct Pattern {
  Layout layout;
  const char* below;
};

const Pattern kPatterns[] = {
    {Layout::kDataFolder, "packages/*/tools/avrdude/*/bin"},
    {Layout::kDataFolder, "internal/*/bin"},
    {Layout::kIde1, "hardware/tools/avr/bin"},
    {Layout::kIde1, "portable/packages/*/tools/avrdude/*/bin"},
    {Layout::kIde1, "portable/internal/*/bin"},
};

bool matches(const std::string& name, const std::string& pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return name == pattern;
  const std::string head = pattern.substr(0, star);
  const std::string tail = pattern.substr(star + 1);
  return name.size() >= head.size() + tail.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The most folders taken at each level of a search, and the most found in
// all: far more than any IDE keeps, and few enough that links in a folder
// (each leading to more links) cannot make a search take long or hold much.
constexpr size_t kMostFolders = 256;
// The most names looked at in all the folders listed in one search: a
// folder may hold as many names as its owner likes, and each one looked at
// takes time.
constexpr size_t kMostNames = 100000;

// How far a search went: whether it kept all it found, and where it
// stopped listing for want of time.
struct Reach {
  bool full = false;                // more folders than kMostFolders somewhere
  size_t names = 0;                 // names looked at so far
  std::optional<fs::path> stopped;  // the first folder not listed to its end
};

// What a path leads to, to tell two paths to one folder apart: its device
// and inode (Windows has none to give: its whole path, links followed);
// nothing when it leads nowhere.
using Identity = std::pair<uintmax_t, fs::path::string_type>;
std::optional<Identity> identity(const fs::path& path) {
#ifdef _WIN32
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return std::nullopt;
  return Identity(0, real.native());
#else
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity(static_cast<uintmax_t>(st.st_dev), std::to_string(st.st_ino));
#endif
}

// The folders that the pattern names below base, sorted by name at each
// level, each folder once however many links lead to it; the reach says
// where a level had more than kMostFolders, or the names ran out.
std::vector<fs::path> expand(const fs::path& base, const fs::path& pattern, Reach& reach) {
  std::vector<fs::path> found{base};
  for (const fs::path& part : pattern) {
    std::vector<fs::path> next;
    std::set<Identity> seen;
    const auto take = [&](const fs::path& dir) {
      const auto id = identity(dir);
      if (!id || !seen.insert(*id).second) return;
      if (next.size() == kMostFolders) {
        reach.full = true;
        return;
      }
      next.push_back(dir);
    };
    for (const fs::path& dir : found) {
      std::error_code error;
      if (part.string().find('*') == std::string::npos) {
        if (fs::is_directory(dir / part, error)) take(dir / part);
        continue;
      }
      std::vector<fs::path> level;
      for (fs::directory_iterator it(dir, error), end; !error && it != end && level.size() <= kMostFolders;
           it.increment(error)) {
        if (++reach.names > kMostNames) {
          if (!reach.stopped) reach.stopped = dir;
          break;
        }
        if (it->is_directory(error) && matches(it->path().filename().string(), part.string()))
          level.push_back(it->path());
      }
      if (level.size() > kMostFolders) reach.full = true;
      std::sort(level.begin(), level.end());
      for (const fs::path& one : level) take(one);
    }
    found = std::move(next);
  }
  return found;
}

// A YAML scalar as it stands after "key:": quoted ('it''s', "a \"b\"") or
// plain, where a blank followed by # begins a comment.
std::string scalar(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const char quote = text[start];
  std::string value;
  if (quote == '"' || quote == '\'') {
    for (size_t i = start + 1; i < text.size(); ++i) {
      // '' within single quotes, and \x within double quotes, stand for one character.
      const bool doubled = i + 1 < text.size() && ((quote == '\'' && text[i] == '\'' && text[i + 1] == '\'') ||
                                                   (quote == '"' && text[i] == '\\'));
      if (doubled) {
        value += text[++i];
      } else if (text[i] == quote) {
        return value;
      } else {
        value += text[i];
      }
    }
    return {};  // no closing quote: not a value
  }
  size_t end = text.size();
  for (size_t i = start + 1; i < text.size(); ++i)
    if (text[i] == '#' && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
      end = i;
      break;
    }
  value = text.substr(start, end - start);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

// directories.data of the IDE's command-line tool's configuration. A file
// that is there but cannot be read is named, and passed.
// As root, only a file that no other user can change is read: another's
// would choose which of root's folders root changes.
std::optional<fs::path> data_folder_of(const fs::path& config) {
  std::error_code missing;
  if (fs::symlink_status(config, missing).type() == fs::file_type::not_found) return std::nullopt;
  std::optional<std::string> text;
  try {
    Untrusted untrusted;
    text = running_as_root() ? read_roots_file(config, untrusted) : read_regular_file(config);
    if (!text && !untrusted.where.empty())
      std::cerr << "upload-shim-setup: not reading " << shown(config)
                << " as root: " << others_can_change(config, untrusted) << "; passing it by\n";
  } catch (const fs::filesystem_error& error) {
    if (error.code() != std::errc::no_such_file_or_directory && error.code() != std::errc::not_a_directory)
      std::cerr << "upload-shim-setup: cannot read " << shown(config) << "; passing it by\n";
  }
  if (!text) return std::nullopt;
  const std::string data = data_directory(*text);
  if (data.empty()) return std::nullopt;
  return fs::u8path(data);
}

// Whether root may take what lies in the folder for root's: no other user
// can change it, nor the way to it.
bool roots_alone(const fs::path& dir) {
  try {
    Untrusted untrusted;
    return open_roots_folder(dir, untrusted) != nullptr;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

// The folders of PATH, in order; as root only those that no other user can
// change, since what is found there is taken for root's.
std::vector<fs::path> search_path() {
  std::vector<fs::path> folders;
  const auto path = env_path("PATH");
  const fs::path::string_type list = path ? path->native() : fs::path::string_type();
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = std::min(list.find(kPathListSeparator, start), list.size());
    const fs::path dir(list.substr(start, end - start));
    if (end > start && (!running_as_root() || (dir.is_absolute() && roots_alone(dir)))) folders.push_back(dir);
    start = end + 1;
  }
  return folders;
}

// The program that a launcher on PATH leads to, the first found. As root,
// its links are followed only down root's walk: a root folder's link into a
// user's tree would let that user choose which of root's trees is set up.
std::optional<fs::path> find_launcher(const std::string& launcher) {
  for (const fs::path& dir : search_path()) {
    const fs::path named = dir / (launcher + kExe);
    std::error_code error;
    if (!running_as_root()) {
      const fs::path program = fs::canonical(named, error);
      if (!error && fs::is_regular_file(program, error)) return program;
      continue;
    }
    try {
      Untrusted untrusted;
      auto program = roots_file_path(named, untrusted);
      if (program) return program;
      if (!untrusted.where.empty())
        std::cerr << "upload-shim-setup: not following " << shown(named)
                  << " as root: " << others_can_change(named, untrusted) << "; passing it by\n";
    } catch (const fs::filesystem_error&) {
      // No program there, then.
    }
  }
  return std::nullopt;
}

// Looked for once a run: what is passed by is said once.
std::optional<fs::path> launcher_program(const std::string& launcher) {
  static std::map<std::string, std::optional<fs::path>> found;
  const auto known = found.find(launcher);
  if (known != found.end()) return known->second;
  return found[launcher] = find_launcher(launcher);
}

std::optional<fs::path> installation_of(const std::string& launcher) {
  const auto program = launcher_program(launcher);
  if (!program) return std::nullopt;
  return program->parent_path();
}

std::optional<fs::path> base_of(const Place& place) {
  if (place.from == From::kLauncher) return installation_of(place.below);
  auto folder = env_path(place.env);
  if (!folder) return std::nullopt;
  // As root, a home that is another user's is that user's to search: each
  // folder found there would be refused, and its links could make the
  // search as long as that user liked.
  if (running_as_root() && std::string(place.env) == "HOME" && owner_of(*folder).value_or(0) != 0) return std::nullopt;
  std::error_code error;
  const fs::path absolute = fs::absolute(*folder, error);
  if (!error) folder = absolute;
  const fs::path below = fs::u8path(place.below);
  if (place.from == From::kCliConfig) return data_folder_of(*folder / below);
  fs::path base = below.empty() ? *folder : *folder / below;
  return base.make_preferred();
}

bool holds_avrdude(const fs::path& dir) {
  std::error_code error;
  for (const char* name : {UPLOAD_SHIM_AVRDUDE, UPLOAD_SHIM_ORIGINAL})
    if (fs::symlink_status(dir / (name + std::string(kExe)), error).type() != fs::file_type::not_found && !error)
      return true;
  return false;
}

}  // namespace

std::string data_directory(const std::string& yaml) {
  std::istringstream in(yaml);
  std::string line;
  bool in_directories = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    const size_t colon = line.find(':', indent);
    const bool key_ends =
        colon != std::string::npos && (colon + 1 == line.size() || line[colon + 1] == ' ' || line[colon + 1] == '\t');
    const std::string key = key_ends ? line.substr(indent, colon - indent) : std::string();
    if (indent == 0) {
      in_directories = key == "directories";
    } else if (in_directories && key == "data") {
      std::string value = scalar(line.substr(colon + 1));
      if (!value.empty()) return value;
    }
  }
  return {};
}

std::vector<fs::path> find_avrdude_folders() {
  std::vector<fs::path> folders;
  std::vector<Identity> ids;
  Reach reach;
  for (const Place& place : kPlaces) {
    const auto base = base_of(place);
    if (!base) continue;
    for (const Pattern& pattern : kPatterns) {
      if (pattern.layout != place.layout) continue;
      for (const fs::path& dir : expand(*base, fs::u8path(pattern.below), reach)) {
        const auto id = identity(dir);
        if (!id || !holds_avrdude(dir)) continue;
        const size_t at = static_cast<size_t>(std::find(ids.begin(), ids.end(), *id) - ids.begin());
        if (at < ids.size()) {
          // Found again: as root, under the path that root may take, should
          // the first be one that another user can change.
          if (running_as_root() && !roots_alone(folders[at]) && roots_alone(dir)) folders[at] = dir;
          continue;
        }
        if (folders.size() == kMostFolders) {
          reach.full = true;
          continue;
        }
        folders.push_back(dir);
        ids.push_back(*id);
      }
    }
  }
  if (reach.full)
    std::cerr << "upload-shim-setup: more folders than " << kMostFolders
              << " on the way; looked no further there: name the folders to act on\n";
  if (reach.stopped)
    std::cerr << "upload-shim-setup: more than " << kMostNames << " names to look at, so " << shown(*reach.stopped)
              << " and what comes after it were not searched: name the folders to act on\n";
  return folders;
}

std::string debian_ide() {
  const auto launcher = launcher_program("arduino");
  return launcher ? debian_owner(*launcher) : std::string();
}

std::string managed_by(const fs::path& dir) {
#ifdef MACOS_PLACES
  // Changing a file inside a signed application bundle breaks its
  // signature, and macOS then refuses to start the IDE.
  const std::string path = dir.lexically_normal().string();
  const size_t bundle = path.find(".app/Contents/");
  if (bundle != std::string::npos)
    return "it lies inside the application bundle " + escaped(path.substr(0, bundle + 4)) +
           ", whose signature a change would break; use the IDE's own AVRDUDE tool folder instead";
  // Homebrew keeps each version of a formula in its Cellar, linked from bin.
  std::error_code error;
  const fs::path real = fs::canonical(dir / "avrdude", error);
  if (!error && real.string().find("/Cellar/") != std::string::npos)
    return "its avrdude is Homebrew's (" + shown(real) + "); there Homebrew is the way";
#elif !defined(_WIN32)
  // A snap's own tree is a read-only image, replaced whole by its updates.
  const std::string path = dir.lexically_normal().string();
  if (path.rfind("/snap/", 0) == 0)
    return "it lies inside a snap package, which is read-only; use the IDE's own AVRDUDE tool folder in ~/snap "
           "instead";
#else
  (void)dir;
#endif
  return {};
}
