// One folder, opened once: every name in it is reached through that one
// opening, never through the folder's path again, and no change is ever
// made through a link that stands where a name was expected. Whoever can
// rename things in or above the folder cannot lead a change elsewhere.
// One source per platform implements it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "folder_names.h"
#include "reading.h"
#include "safe_walk.h"

namespace fs = std::filesystem;

// A link that root does not follow: it leads where another user could
// change what is found there (untrusted says what).
class UntrustedLink : public fs::filesystem_error {
 public:
  UntrustedLink(const fs::path& path, std::string target, Untrusted untrusted)
      : fs::filesystem_error("not followed as root", path, std::make_error_code(std::errc::operation_not_permitted)),
        target_(std::move(target)),
        untrusted_(std::move(untrusted)) {}
  const std::string& target() const { return target_; }
  const Untrusted& untrusted() const { return untrusted_; }

 private:
  std::string target_;
  Untrusted untrusted_;
};

// A folder that this user may change, whose lock it cannot take: what
// stands under the lock's name (lock) is no file this user may open,
// another user's or no regular file.
struct LockInTheWay : std::runtime_error {
  enum class What { kFile, kFolder };
  explicit LockInTheWay(fs::path in_the_way, What what = What::kFile)
      : std::runtime_error("its lock is in the way"), lock(std::move(in_the_way)), is(what) {}
  fs::path lock;
  What is;
};

// A copy that could not be the file as its owner has it: another user's
// file, which a copy of this user's would make theirs, or a group that
// this user is not in. Nothing of the copy is left.
struct NotKeptAsIs : std::runtime_error {
  enum class Lost { kOwner, kGroup };  // what the copy would not keep
  NotKeptAsIs(unsigned owner, unsigned group, Lost what)
      : std::runtime_error("a copy would not keep whose the file is"), uid(owner), gid(group), lost(what) {}
  unsigned uid;
  unsigned gid;
  Lost lost;
};

// The file in a folder that a run which is not root's locks, there while
// the run holds it.
constexpr const char* kLockFileName = UPLOAD_SHIM_LOCK_FILE;

class Dir {
 public:
  // Throws filesystem_error: the folder does not exist (no_such_file_or_directory),
  // is not a folder (not_a_directory), or may not be opened.
  explicit Dir(const fs::path& path);
#ifndef _WIN32
  // Whose run the folder is opened for. Root's folder came by root's walk:
  // a link in it is followed only down that walk, and its lock is kept
  // where root's are.
  enum class For { kUser, kRoot };
  // The folder at the path, already opened as fd, which it takes over.
  Dir(fs::path path, int fd, For run);
#endif
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  const fs::path& path() const { return path_; }

  enum class Kind { kNone, kFile, kLink, kFolder, kOther };
  // What a name is, the name itself and not what a link leads to.
  Kind kind(const std::string& name) const;
  // Whether this user may run the file a name stands for: false only for a
  // file without the run bit this user needs. A link is not followed, and
  // counts as runnable: what it leads to is not judged here.
  bool runnable(const std::string& name) const;
  // Whether a name is this user's own or root's, the name itself: what
  // this user's runs or root's made, not another user's, and a file of one
  // name (a second name that another user gave it says nothing of who made
  // it). False where it is not there. True on Windows, where this program
  // keeps no folder that users share.
  bool mine(const std::string& name) const;
  // Whether a run holds the lock that the file under the name is: false
  // where no run holds it (one that was killed left it), true where one
  // does or it cannot be told. False on Windows, whose locks leave no file.
  bool held(const std::string& name) const;
  // Who must give a name up, where this user may not: in a sticky folder
  // (mode +t) that is not this user's, only a name's owner may rename or
  // remove it, or replace it by a rename. The owner's id of a name there
  // that is another user's; nothing where this user may give it up (it is
  // this user's, the folder is not sticky or is this user's, root, a name
  // that is not there, and Windows).
  std::optional<unsigned> keeper(const std::string& name) const;
  // The folder's owner's id (0 on Windows).
  unsigned owner() const;
  // How a name is taken: as itself, or, where it is a symbolic link, as
  // what the link leads to.
  enum class As { kItself, kFollowed };
  // Whether two names are one file, each taken as said. False when either
  // is missing.
  bool same(const std::string& a, As a_as, const std::string& b, As b_as) const;
  // The bytes of the file a name stands for, through a link, as
  // read_regular_file reads them; nothing when there is none (or a link to
  // none). Throws filesystem_error when it is there and cannot be read, or
  // is no regular file: a file misread is never taken for another. In a
  // folder of root's walk, a link is followed only where no other user can
  // change the way, UntrustedLink thrown otherwise. Where most is less than
  // kLargestFile, as read_regular_file reads with it.
  std::optional<std::string> read(const std::string& name, uintmax_t most = kLargestFile) const;
  // Whether two names are files that hold the same bytes, each the name
  // itself (never through a link); false where either is not there. Read a
  // part of each at a time, and only for as long as they agree. Throws as
  // read does, for either.
  bool same_bytes(const std::string& a, const std::string& b) const;
  // What a symbolic link holds.
  std::string link_target(const std::string& name) const;
  // Each name in the folder and what it is, in the order the system lists
  // them, for as long as each returns true. Throws filesystem_error when
  // the folder cannot be listed.
  void list(const std::function<bool(const std::string& name, Kind kind)>& each) const;
  // What was opened, to tell two paths to one folder apart: its device and
  // inode (on Windows its whole path, links followed).
  using Identity = std::pair<uintmax_t, fs::path::string_type>;
  Identity identity() const;
  // The whole path of what was opened, with no link in it; the path it
  // was opened by where the system cannot tell.
  fs::path real_path() const;

  // Each of the following makes a name that is not there yet, and fails
  // with file_exists when it is (whatever stands there, a link included).
  //
  // A new file with the bytes, on the disk, private until it is whole; a
  // program (rwxr-xr-x) or not (rw-r--r--). Run as root, it takes the owner
  // and group of owner_like, as "install -o" would.
  enum class Content { kProgram, kText };
  void create(const std::string& name, const std::string& bytes, Content content, const std::string& owner_like) const;
  // A whole copy of a file that is the file as its owner has it: the same
  // owner, group, mode bits and times. Throws NotKeptAsIs, having made
  // nothing, where this user cannot make it so.
  void copy(const std::string& from, const std::string& to) const;
  // A new symbolic link that holds what another holds.
  void copy_link(const std::string& from, const std::string& to) const;
  // A second name for a file; a link gets a second name as itself.
  std::error_code hard_link(const std::string& from, const std::string& to) const;
  // A new folder in it that only this user may enter (rwx------).
  void make_folder(const std::string& name) const;
  // Renames within the folder, failing with file_exists when to is taken.
  void rename_no_replace(const std::string& from, const std::string& to) const;

  // Renames within the folder, over what has that name (a link is replaced,
  // never written through).
  void rename(const std::string& from, const std::string& to) const;
  // Removes a name (a link, never what it leads to); a missing one is fine.
  void remove(const std::string& name) const;
  // Whether the folder's path still leads to this folder.
  bool still_at_path() const;

  // Only one run at a time changes a folder: taken for as long as this
  // lives, leaving nothing behind in the folder (as root, on a file in a
  // folder of root's alone; otherwise on a file in the folder that only
  // those who may change the folder can open, removed again at the end), so
  // that no one who cannot change the folder can hold it; the holder
  // removes it. Where others besides its owner may change the folder, and
  // so remove that file, or where no one but its owner may open the folder,
  // the folder itself is locked as well. Waits up to
  // the seconds for another run to finish: busy when it did not. A file
  // system that has no locks is gone on with, unlocked (no locks). Throws
  // LockInTheWay where this user may change the folder but cannot take its
  // lock.
  enum class Locked { kHeld, kBusy, kNoLocks };
  Locked lock(int wait_s);
  // Whether a lock file of the folder is there, held or left by a run that
  // was stopped (as root, in root's lock folder): the next lock taken and
  // given back clears it. False on Windows, whose locks leave no file.
  bool lock_left() const;
  // Gives the lock back, its file removed, before the run says it is done.
  // Throws filesystem_error where that file cannot be removed: the run has
  // not left the folder as it found it.
  void unlock();

#ifndef _WIN32
  int fd() const { return fd_; }
#endif

 private:
  fs::path path_;
#ifdef _WIN32
  intptr_t mutex_ = 0;
  bool locked_ = false;
#else
  int fd_ = -1;
  For for_ = For::kUser;
  int lock_fd_ = -1;
  int lock_dir_ = -1;           // root's lock folder, opened; the folder itself for a user
  std::string lock_name_;       // the lock file's name in it
  bool lock_named_ = false;     // a lock file, held, removed at the end
  bool folder_locked_ = false;  // the folder's own lock, where others may change it
#endif
};
