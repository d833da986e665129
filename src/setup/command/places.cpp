#include "places.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "filesystem/dir.h"
#include "filesystem/gate.h"
#include "filesystem/platform.h"
#include "filesystem/shown.h"
#include "filesystem/trust.h"
#include "folder_names.h"
#include "hints.h"

namespace {

// How an IDE lays out the folders below its base.
enum class Layout {
  kDataFolder,  // the data folder of IDE 2.x and its command-line tool
  kIde1,        // the installation of an IDE 1.x
  kUnpacked,    // a folder that IDE 1.x downloads are unpacked in (arduino-1.8.19)
};

// Where a base comes from.
enum class From {
  kFolder,     // the folder `below` in the folder an environment variable names
  kCliConfig,  // directories.data of the YAML file `below` in that folder
  kLauncher,   // the installation a program on PATH, named by `below`, resolves into
};

// The systems a place is looked in: each its own, in the order of the
// table.
enum : unsigned { kLinux = 1, kMac = 2, kWindows = 4, kEvery = 7 };
#if defined(_WIN32)
constexpr unsigned kThisSystem = kWindows;
#elif defined(__APPLE__) || defined(UPLOAD_SHIM_SETUP_MACOS_PLACES)
// (Built on Linux too, for the tests to expand the Mac's over a fake home.)
constexpr unsigned kThisSystem = kMac;
#else
constexpr unsigned kThisSystem = kLinux;
#endif

struct Place {
  unsigned systems;
  const char* env;
  const char* below;
  From from;
  Layout layout;
};

// PlatformIO is not among them: its AVR builder hands the programmer to
// AVRDUDE apart from -c, so no call of its can take the board road, and
// there the shim would only add a process. A PlatformIO folder named on
// the command line is still taken.
const Place kPlaces[] = {
    {kEvery, "ARDUINO_DIRECTORIES_DATA", "", From::kFolder, Layout::kDataFolder},
    {kWindows, "USERPROFILE", ".arduinoIDE/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {kWindows, "LOCALAPPDATA", "Arduino15", From::kFolder, Layout::kDataFolder},
    {kWindows, "USERPROFILE", "Documents/ArduinoData", From::kFolder, Layout::kDataFolder},
    {kWindows, "ProgramFiles(x86)", "Arduino", From::kFolder, Layout::kIde1},
    {kWindows, "ProgramFiles", "Arduino", From::kFolder, Layout::kIde1},
    {kMac | kLinux, "HOME", ".arduinoIDE/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {kMac, "HOME", "Library/Arduino15/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {kMac, "HOME", "Library/Arduino15", From::kFolder, Layout::kDataFolder},
    {kLinux, "HOME", ".arduino15/arduino-cli.yaml", From::kCliConfig, Layout::kDataFolder},
    {kLinux, "HOME", ".arduino15", From::kFolder, Layout::kDataFolder},
    // Ubuntu's snap of the IDE keeps its data folder in the snap's own home.
    // (The Flathub IDEs use ~/.arduino15 itself.)
    {kLinux, "HOME", "snap/arduino/current/.arduino15", From::kFolder, Layout::kDataFolder},
    {kLinux, "PATH", "arduino", From::kLauncher, Layout::kIde1},
    // An IDE 1.x download, unpacked in the home as its page says.
    {kLinux, "HOME", "", From::kFolder, Layout::kUnpacked},
};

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
    {Layout::kUnpacked, "arduino-*/hardware/tools/avr/bin"},
    {Layout::kUnpacked, "arduino-*/portable/packages/*/tools/avrdude/*/bin"},
    {Layout::kUnpacked, "arduino-*/portable/internal/*/bin"},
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
  bool full = false;                    // more folders than kMostFolders somewhere
  size_t names = 0;                     // names looked at so far
  std::optional<fs::path> stopped;      // the first folder not listed to its end
  std::optional<fs::path> passed;       // as root, the first folder met that another user can change
  std::string why_passed;               // and who can
  size_t more_passed = 0;               // and how many more there were
  std::set<fs::path> passed_ones;       // each said once, however often met
  std::optional<fs::path> link_passed;  // as a user, the first path met with another user's link on the way
  Untrusted link;                       // that link
  size_t more_links = 0;                // and how many more there were

  // Another user's link met on the way to the path, passed by: that user
  // would choose what this user's run changes, and change it again at will.
  void pass_link(const fs::path& path, const Untrusted& on_the_way) {
    if (link_passed) {
      ++more_links;
    } else {
      link_passed = path;
      link = on_the_way;
    }
  }
};

// A name that a folder's listing gives, as a path.
fs::path entry_path(const std::string& name) {
#ifdef _WIN32
  return fs::u8path(name);
#else
  return name;
#endif
}

// A folder of the search, opened to be looked into; nothing where it cannot
// be, or (said in the reach) where root may not take it: root does not
// search what another user can change, whose links could lead root's
// search anywhere, and for as long as that user liked.
std::unique_ptr<Dir> open_searched(const Gate& gate, const fs::path& dir, Reach& reach) {
  auto opened = gate.folder(dir);
  if (opened.is == Reached<std::unique_ptr<Dir>>::Is::kUntrusted && reach.passed_ones.insert(dir).second) {
    if (reach.passed) {
      ++reach.more_passed;
    } else {
      reach.passed = dir;
      reach.why_passed = others_can_change(dir, opened.untrusted);
    }
  }
  return std::move(opened.value);
}

// The folders that the pattern names below base, sorted by name at each
// level, each folder once however many links lead to it; the reach says
// where a level had more than kMostFolders, or the names ran out.
std::vector<fs::path> expand(const Gate& gate, const fs::path& base, const fs::path& pattern, Reach& reach) {
  std::vector<fs::path> found{base};
  for (const fs::path& part : pattern) {
    std::vector<fs::path> next;
    std::set<Dir::Identity> seen;
    const auto take = [&](const fs::path& dir, Dir::Kind kind) {
      const auto link = kind == Dir::Kind::kLink && !gate.as_root() ? gate.another_users_link(dir) : std::nullopt;
      if (link) return reach.pass_link(dir, *link);
      const auto opened = open_searched(gate, dir, reach);
      if (!opened || !seen.insert(opened->identity()).second) return;
      if (next.size() == kMostFolders) {
        reach.full = true;
        return;
      }
      next.push_back(dir);
    };
    const std::string wanted = part.string();
    for (const fs::path& dir : found) {
      const auto opened = open_searched(gate, dir, reach);
      if (!opened) continue;
      // A link may lead to a folder: opening it tells.
      const auto may_be_folder = [](Dir::Kind kind) { return kind == Dir::Kind::kFolder || kind == Dir::Kind::kLink; };
      try {
        if (wanted.find('*') == std::string::npos) {
          const Dir::Kind kind = opened->kind(wanted);
          if (may_be_folder(kind)) take(dir / part, kind);
          continue;
        }
        std::vector<std::pair<fs::path, Dir::Kind>> level;
        opened->list([&](const std::string& name, Dir::Kind kind) {
          if (++reach.names > kMostNames) {
            if (!reach.stopped) reach.stopped = dir;
            return false;
          }
          if (may_be_folder(kind) && matches(name, wanted)) level.emplace_back(dir / entry_path(name), kind);
          return level.size() <= kMostFolders;
        });
        if (level.size() > kMostFolders) reach.full = true;
        std::sort(level.begin(), level.end());
        for (const auto& [one, kind] : level) take(one, kind);
      } catch (const fs::filesystem_error&) {
        // A folder that cannot be looked into holds nothing found.
      }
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
std::optional<fs::path> data_folder_of(const Gate& gate, const fs::path& config, Notes& notes) {
  if (const auto link = gate.as_root() ? std::nullopt : gate.another_users_link(config)) {
    notes.push_back("not reading " + shown(config) + ": " + others_link(config, *link) + "; passing it by");
    return std::nullopt;
  }
  const auto text = gate.read(config);
  if (text.is == Reached<std::string>::Is::kUntrusted)
    notes.push_back("not reading " + shown(config) + " as root: " + others_can_change(config, text.untrusted) +
                    "; passing it by");
  if (text.is == Reached<std::string>::Is::kFailed) notes.push_back("cannot read " + shown(config) + "; passing it by");
  if (!text.found()) return std::nullopt;
  const std::string data = data_directory(text.value);
  if (data.empty()) return std::nullopt;
  return fs::u8path(data);
}

// The folders of PATH, in order; as root only whole paths. (What root finds
// there is judged by root's walk: a folder another user can change is
// passed by with a line.)
std::vector<fs::path> search_path(const Gate& gate) {
  std::vector<fs::path> folders;
  const auto path = env_path("PATH");
  const fs::path::string_type list = path ? path->native() : fs::path::string_type();
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = std::min(list.find(kPathListSeparator, start), list.size());
    const fs::path dir(list.substr(start, end - start));
    if (end > start && (!gate.as_root() || dir.is_absolute())) folders.push_back(dir);
    start = end + 1;
  }
  return folders;
}

// The program that a launcher on PATH leads to, the first found. As root,
// its links are followed only down root's walk: a root folder's link into a
// user's tree would let that user choose which of root's trees is set up.
std::optional<fs::path> find_launcher(const Gate& gate, const std::string& launcher, Notes& notes) {
  for (const fs::path& dir : search_path(gate)) {
    const fs::path named = dir / (launcher + kExe);
    const auto program = gate.file_path(named);
    if (program.found()) return program.value;
    if (program.is == Reached<fs::path>::Is::kUntrusted)
      notes.push_back("not following " + shown(named) +
                      (gate.as_root() ? " as root: " + others_can_change(named, program.untrusted)
                                      : ": " + others_link(named, program.untrusted)) +
                      "; passing it by");
  }
  return std::nullopt;
}

// Looked for once a run: what is passed by is said once.
std::optional<fs::path> launcher_program(const Gate& gate, const std::string& launcher, Notes& notes) {
  static std::map<std::string, std::optional<fs::path>> found;
  const auto known = found.find(launcher);
  if (known != found.end()) return known->second;
  return found[launcher] = find_launcher(gate, launcher, notes);
}

std::optional<fs::path> base_of(const Gate& gate, const Place& place, Notes& notes) {
  if (place.from == From::kLauncher) {
    const auto program = launcher_program(gate, place.below, notes);
    if (!program) return std::nullopt;
    return program->parent_path();
  }
  auto folder = env_path(place.env);
  if (!folder) return std::nullopt;
  // As root, a home that is another user's is that user's to search, and
  // main says so once.
  if (gate.as_root() && std::string(place.env) == "HOME" && gate.owner(*folder).value_or(0) != 0) return std::nullopt;
  std::error_code error;
  const fs::path absolute = fs::absolute(*folder, error);
  if (!error) folder = absolute;
  const fs::path below = fs::u8path(place.below);
  if (place.from == From::kCliConfig) return data_folder_of(gate, *folder / below, notes);
  fs::path base = below.empty() ? *folder : *folder / below;
  return base.make_preferred();
}

bool holds_avrdude(const Dir& dir) {
  try {
    for (const char* name : {UPLOAD_SHIM_AVRDUDE, UPLOAD_SHIM_ORIGINAL})
      if (dir.kind(name + std::string(kExe)) != Dir::Kind::kNone) return true;
  } catch (const fs::filesystem_error&) {
    // Cannot be made out: not found, then.
  }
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

std::vector<fs::path> find_avrdude_folders(const Gate& gate, Notes& notes) {
  std::vector<fs::path> folders;
  std::vector<Dir::Identity> ids;
  Reach reach;
  for (const Place& place : kPlaces) {
    if ((place.systems & kThisSystem) == 0) continue;
    const auto base = base_of(gate, place, notes);
    if (!base) continue;
    // (As root, root's walk takes no link of another user's.)
    if (const auto link = gate.as_root() ? std::nullopt : gate.another_users_link(*base)) {
      reach.pass_link(*base, *link);
      continue;
    }
    for (const Pattern& pattern : kPatterns) {
      if (pattern.layout != place.layout) continue;
      for (const fs::path& dir : expand(gate, *base, fs::u8path(pattern.below), reach)) {
        const auto opened = gate.folder_or_none(dir);
        if (!opened || !holds_avrdude(*opened)) continue;
        const auto id = opened->identity();
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        if (folders.size() == kMostFolders) {
          reach.full = true;
          continue;
        }
        folders.push_back(dir);
        ids.push_back(id);
      }
    }
  }
  if (reach.passed)
    notes.push_back("not searching " + shown(*reach.passed) + " as root: " + reach.why_passed +
                    (reach.more_passed > 0
                         ? " (nor " + std::to_string(reach.more_passed) + " more folders that others can change)"
                         : "") +
                    "; name a folder to be told more");
  if (reach.link_passed)
    notes.push_back(
        "not following " + shown(*reach.link_passed) + ": " + others_link(*reach.link_passed, reach.link) +
        (reach.more_links > 0 ? " (nor " + std::to_string(reach.more_links) + " more links of other users)" : "") +
        "; name the folder it leads to, to act on it");
  if (reach.full)
    notes.push_back("more folders than " + std::to_string(kMostFolders) +
                    " on the way; looked no further there: name the folders to act on");
  if (reach.stopped)
    notes.push_back("more than " + std::to_string(kMostNames) + " names to look at, so " + shown(*reach.stopped) +
                    " and what comes after it were not searched: name the folders to act on");
  return folders;
}

std::vector<fs::path> folders_in(const Gate& gate, const fs::path& named) {
  if (const auto opened = gate.folder_or_none(named); !opened || holds_avrdude(*opened)) return {named};
  std::vector<fs::path> found;
  Reach reach;
  for (const Pattern& pattern : kPatterns) {
    if (pattern.layout == Layout::kUnpacked) continue;
    for (const fs::path& dir : expand(gate, named, fs::u8path(pattern.below), reach)) {
      const auto opened = gate.folder_or_none(dir);
      if (opened && holds_avrdude(*opened)) found.push_back(dir);
    }
  }
  if (found.empty()) return {named};
  return found;
}

std::string debian_ide(const Gate& gate, Notes& notes) {
  const auto launcher = launcher_program(gate, "arduino", notes);
  return launcher ? gate.packages_owning(*launcher) : std::string();
}
