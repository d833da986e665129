// One AVRDUDE folder: what is in it, and putting the shim in front of its
// AVRDUDE or taking it out again. Every change is built beside the files it
// replaces and switched in with one rename, so that whenever this program
// stops, the folder still has an avrdude that runs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "filesystem/dir.h"
#include "filesystem/gate.h"
#include "survey.h"

namespace fs = std::filesystem;

// What one command did to one folder.
struct Outcome {
  // Refused: left as it was, for a reason given. Failed: a change begun
  // and not finished, which a run again finishes.
  enum Kind { kChanged, kUnchanged, kRefused, kFailed } kind;
  std::string text;          // a line for the user: what was done, or why not
  bool no_uploader = false;  // set up, but without the uploader the board road needs
  bool unlocked = false;     // done without the lock: its file system has none
  // Whether the folder is as the command wants it, changed now or before.
  bool done() const { return kind == kChanged || kind == kUnchanged; }
};

// An uploader to put beside the shim: its bytes, read before any folder is
// touched, and where they came from.
struct Uploader {
  fs::path from;
  std::string bytes;
};

// Why a folder cannot be opened, for the user.
std::string unopenable(const fs::filesystem_error& error);

// How long a run waits for another one in the same folder.
constexpr int kLockWaitS = 30;

// Each takes the folder's lock, waiting up to lock_wait_s for another run,
// looks at it again, and changes it only through the one opening. Install
// calls before_change under the lock once it has decided to go on, before
// anything in the folder changes (and again where it looks once more).
Outcome install(
    const Gate& gate, Dir& dir, const Shim& shim, const std::optional<Uploader>& uploader, int lock_wait_s = kLockWaitS,
    const std::function<void()>& before_change = [] {});
Outcome uninstall(const Gate& gate, Dir& dir, const Shim& shim, int lock_wait_s = kLockWaitS);
