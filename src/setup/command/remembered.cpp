// The record of the folders set up by name: a text file in a folder of the
// program's own among the user's settings, changed only whole (a new file,
// then one rename) and by one run at a time.
#include "remembered.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "filesystem/platform.h"
#include "filesystem/shown.h"
#include "filesystem/trust.h"

namespace {

const char* const kFileName = "folders";
const char* const kNewName = "folders.new";
const char* const kHeading =
    "# The folders that upload-shim-setup install set up by name, which a bare\n"
    "# status, install and uninstall take in too. One whole path a line; one\n"
    "# that holds a line end, in double quotes, with \\n, \\r, \\\" and \\\\.\n";

// A path that a line cannot hold as it is (a line end in it) is written in
// double quotes with its line ends, quotes and backslashes escaped. No
// whole path begins with a double quote, so the form is never taken for
// one that does; a reader that knows it not passes it by as not whole.
std::string quoted(const std::string& path) {
  std::string line = "\"";
  for (const char c : path) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
  }
  return line + "\"";
}

// The path a quoted line holds; nothing where the line is not one.
std::optional<std::string> unquoted(const std::string& line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  std::string path;
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return std::nullopt;
    if (c == '\\') {
      if (i + 2 >= line.size()) return std::nullopt;
      c = line[++i];
      if (c == 'n') {
        c = '\n';
      } else if (c == 'r') {
        c = '\r';
      } else if (c != '"' && c != '\\') {
        return std::nullopt;
      }
    }
    path += c;
  }
  return path;
}

#ifdef __APPLE__
const char* const kBelowHome = "Library/Application Support";
#else
const char* const kBelowHome = ".config";
#endif

#ifndef _WIN32
// Whose a folder is, or would be once made in the folder it would be made
// in; nothing where that cannot be told.
std::optional<unsigned> owner_to_be(const Gate& gate, fs::path folder) {
  for (; folder.has_relative_path(); folder = folder.parent_path())
    if (const auto owner = gate.owner(folder)) return owner;
  return std::nullopt;
}
#endif

// The folder where this user's settings live; empty where there is none.
fs::path settings_folder(const Gate& gate) {
#ifdef _WIN32
  (void)gate;
  return env_path("APPDATA").value_or(fs::path());
#else
  std::vector<fs::path> candidates;
#ifndef __APPLE__
  if (const auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) candidates.push_back(*xdg);
#endif
  if (const auto home = env_path("HOME"); home && home->is_absolute()) candidates.push_back(*home / kBelowHome);
  // As root, a HOME that is not root's is the user's whose it is (sudo may
  // keep it), and a record there that user's to write: root's is in a
  // folder of root's, in root's own home if need be.
  if (!gate.as_root()) return candidates.empty() ? fs::path() : candidates.front();
  candidates.push_back(home_of(0) / kBelowHome);
  for (const fs::path& folder : candidates)
    if (folder.is_absolute() && owner_to_be(gate, folder) == 0u) return folder;
  return {};
#endif
}

// Whose the record and its folders may be, for the lines that say why
// they are not believed: root's alone, or this user's and root's.
std::string whose_to_be(const Gate& gate) {
  if (gate.as_root()) return "root";
  const std::string name = escaped(own_user_name());
  return (name.empty() ? "this user" : name) + " and root";
}

// The folder opened, only where no other user than this one and root can
// change it: another's record would choose what this user's run changes.
std::unique_ptr<Dir> opened(Reached<std::unique_ptr<Dir>> reached, const Gate& gate, const fs::path& path) {
  if (reached.is == Reached<std::unique_ptr<Dir>>::Is::kUntrusted)
    throw std::runtime_error(shown(path) + (gate.as_root() ? " is not root's alone: " : " is not this user's alone: ") +
                             others_can_change(path, reached.untrusted, whose_to_be(gate)));
  if (!reached.found()) throw fs::filesystem_error(*reached.error);
  return std::move(reached.value);
}

std::unique_ptr<Dir> opened(const Gate& gate, const fs::path& path) {
  return opened(gate.own_folder(path), gate, path);
}

// The folder made where it is missing, in the folder above it.
void make_missing(const Gate& gate, const fs::path& path) {
  auto here = gate.own_folder(path);
  if (here.found()) return;
  if (!here.error || here.error->code() != std::errc::no_such_file_or_directory) opened(std::move(here), gate, path);
  try {
    opened(gate, path.parent_path())->make_folder(path.filename().u8string());
  } catch (const fs::filesystem_error& error) {
    // Made meanwhile by another run: as good.
    if (error.code() != std::errc::file_exists) throw;
  }
}

}  // namespace

std::vector<fs::path> record_folders(const std::string& text) {
  std::vector<fs::path> folders;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const fs::path folder = fs::u8path(unquoted(line).value_or(line));
    if (folder.is_absolute() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

std::string record_text(const std::vector<fs::path>& folders) {
  std::string text = kHeading;
  for (const fs::path& folder : folders) {
    const std::string path = folder.u8string();
    text += (path.find_first_of("\r\n") == std::string::npos ? path : quoted(path)) + "\n";
  }
  return text;
}

Record::Record(const Gate& gate) : gate_(gate) {
  const fs::path settings = settings_folder(gate);
  if (!settings.empty()) file_ = settings / "upload-shim" / kFileName;
}

std::vector<fs::path> Record::folders() const {
  if (file_.empty()) return {};
  // Unreadable, or another's to choose: none remembered, as before the first.
  const auto text = gate_.read_own(file_);
  return text.found() ? record_folders(text.value) : std::vector<fs::path>{};
}

std::string Record::distrusted() const {
  if (file_.empty()) return {};
  // (A record that is not there says nothing, whoever could put one there.)
  const auto text = gate_.read_own(file_);
  if (text.is != Reached<std::string>::Is::kUntrusted || !gate_.owner(file_)) return {};
  return others_can_change(file_, text.untrusted, whose_to_be(gate_));
}

namespace {

// The record's folders with those to add and without those to drop.
std::vector<fs::path> changed(std::vector<fs::path> folders, const std::vector<fs::path>& add,
                              const std::vector<fs::path>& drop) {
  const auto dropped = [&drop](const fs::path& folder) {
    return std::find(drop.begin(), drop.end(), folder) != drop.end();
  };
  folders.erase(std::remove_if(folders.begin(), folders.end(), dropped), folders.end());
  for (const fs::path& folder : add)
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  return folders;
}

}  // namespace

void Record::change(const std::vector<fs::path>& add, const std::vector<fs::path>& drop, int wait_s) const {
  // Nothing is made for a record that would not change; a lock that a
  // stopped run left beside it is cleared all the same.
  const std::vector<fs::path> now = folders();
  if (changed(now, add, drop) == now) {
    const auto kept = file_.empty() ? Reached<std::unique_ptr<Dir>>() : gate_.own_folder(file_.parent_path());
    if (!kept.found() || !kept.value->lock_left()) return;
  }
  if (file_.empty()) throw std::runtime_error("this user has no settings folder (HOME is not set)");
  make_missing(gate_, file_.parent_path().parent_path());
  make_missing(gate_, file_.parent_path());
  const std::unique_ptr<Dir> dir = opened(gate_, file_.parent_path());
  if (dir->lock(wait_s) == Dir::Locked::kBusy)
    throw std::runtime_error("another run of upload-shim-setup keeps " + shown(dir->path()));
  const std::vector<fs::path> before = record_folders(dir->read(kFileName).value_or(std::string()));
  const std::vector<fs::path> after = changed(before, add, drop);
  if (after == before) return;
  // What a killed run left under the new name goes first.
  dir->remove(kNewName);
  dir->create(kNewName, record_text(after), Dir::Content::kText, kFileName);
  dir->rename(kNewName, kFileName);
}
