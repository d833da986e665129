// The setup program's advice to the user: what to run next, as the user
// would type it.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "call.h"
#include "filesystem/trust.h"
#include "folders/states.h"

namespace fs = std::filesystem;

// The words that start this program again as this run was started: sudo,
// or sudo -u NAME -H, where it was run so, and its absolute path.
std::vector<std::string> program_words(const Call& call);

// The call that does the command, as the user would type it: to the
// folders given, where folders were named, else to those found.
std::string again(const Call& call, std::initializer_list<std::string> command, const std::vector<fs::path>& folders);

// Why root leaves a folder alone, and who should act on it instead: the
// folder's owner (folder_owner, links followed), each line as pasted.
std::string not_as_root(const Call& call, const fs::path& dir, const Untrusted& untrusted,
                        std::optional<unsigned> folder_owner = std::nullopt);

// Where no folder was found and Debian's IDE is there (ide names its
// package), the one way to its AVRDUDE, with the command after the
// separator where this program was built in a clone of the source (source
// names it); empty otherwise.
std::string debian_ide_hint(const std::string& ide, const std::optional<fs::path>& source, const char* separator);

// How root may copy a file that it will not read through another user's
// way to it: read with that user's rights into copy, a free name in a
// folder of root's alone, then named in this call again. The commands each
// on a line of its own.
std::string roots_copy_hint(const Call& call, const fs::path& file, const Untrusted& untrusted, const fs::path& copy);

// What status listed in one folder.
struct Listed {
  fs::path dir;
  Meaning meaning;
  bool uploader = false;  // micronucleus is there
};

// The lines after status's listing: the commands that would change the
// folders listed, each folder in the one hint that fits it.
std::string status_hints(const Call& call, const std::vector<Listed>& listed);

// status's count of the folders set up, among them and those whose AVRDUDE
// runs without the shim; where any does, what a vellumbit upload meets
// there. Empty where there is none of either.
std::string set_up_count(const std::vector<Listed>& listed);

// After install, where folders were left without the uploader that the
// board road needs: the call that puts it there. Empty where none was.
std::string uploader_needed(const Call& call, const std::vector<fs::path>& without_uploader);

// What a window of its own adds to the listing before it closes: where to
// type a command that the listing shows, when it shows one.
std::string window_ending(const Call& call, const std::string& listing);
