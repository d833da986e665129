// The folders a user set up by naming them, remembered where the user's
// settings live, so that a bare status, install and uninstall take them in
// beside the folders found.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/gate.h"

namespace fs = std::filesystem;

// The record's text: one whole path a line. Blank lines, lines of comment
// (#) and paths that are not whole are passed by; each path is taken once.
std::vector<fs::path> record_folders(const std::string& text);
std::string record_text(const std::vector<fs::path>& folders);

// The record of this run's user: root's is in root's own home, whatever
// HOME says.
class Record {
 public:
  explicit Record(const Gate& gate);

  // Where it lies, for the lines that name it; empty where this user has
  // no settings folder.
  const fs::path& file() const { return file_; }

  // The folders it holds; none where it is missing, cannot be read, or
  // lies where another user could change it (which distrusted says: why,
  // for the user; empty where it does not).
  std::vector<fs::path> folders() const;
  std::string distrusted() const;

  // Takes the folders in and leaves the others out, one run at a time,
  // waiting up to the seconds for another; the settings folders are made
  // where they are missing. Throws filesystem_error (or runtime_error)
  // with why it could not.
  void change(const std::vector<fs::path>& add, const std::vector<fs::path>& drop, int wait_s) const;

 private:
  const Gate& gate_;
  fs::path file_;
};
