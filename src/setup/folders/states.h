// What each state of a folder means: one row per state, from which come
// the listing, the refusal and its advice, what install and uninstall do,
// which folders a bare command acts on, and the hints of status.
#pragma once

#include <optional>
#include <string>

#include "survey.h"

// What install does in a folder.
enum class Install {
  kRefuses,      // it changes nothing; the refusal says why
  kSetsUp,       // AVRDUDE alone: kept as avrdude_original, the shim in front
  kPutsInFront,  // avrdude_original alone: the shim in front of it
  kFinishes,     // a run that stopped halfway: finished
  kUpdates,      // another shim: this one in its place
  kAlready,      // set up already: only an uploader can be added
};

// What uninstall does in a folder.
enum class Uninstall {
  kRefuses,      // it changes nothing; the refusal says why
  kNothing,      // AVRDUDE alone: nothing to undo
  kClears,       // AVRDUDE alone, with what a setup run left: that goes
  kPutsBack,     // avrdude_original back in front, under its own name
  kRemovesCopy,  // a run that stopped halfway: its second name goes
};

struct Meaning {
  std::string listing;                 // status's line for the folder
  std::optional<std::string> refusal;  // why neither command changes it
  Install install = Install::kRefuses;
  Uninstall uninstall = Uninstall::kRefuses;
  // A bare command acts on the folder: install on any with AVRDUDE in it,
  // so that what it refuses is said; uninstall where there is something to
  // undo.
  bool bare_install = false;
  bool bare_uninstall = false;
  // status's hints of the commands that would change it: whether install
  // is one, and what uninstall would do, as the hint begins ("To take the
  // shim out again"), or nothing.
  bool install_hint = false;
  const char* uninstall_hint = nullptr;
  std::string advice;  // a further step for the user; empty where none
};

// dir is the folder surveyed, as it is named in the lines for the user.
Meaning meaning(const Survey& survey, const fs::path& dir);

// The step that puts an uploader beside the shim by hand, as root, where a
// package keeps the folder.
std::string uploader_step(const fs::path& dir);
