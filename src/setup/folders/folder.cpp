#include "folder.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "filesystem/platform.h"
#include "filesystem/shown.h"
#include "filesystem/trust.h"
#include "folder_names.h"
#include "messages.h"
#include "states.h"

namespace {

bool permission_error(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Tells the uploader that install put in a folder from one put there by
// the user afterwards.
std::string fingerprint(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a, 64 bits
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  static const char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = digits[hash & 15];
  return text;
}

const std::string kFingerprintLabel = "fnv1a64 ";

// Another process gave a name that this run was about to give. Caught by
// install, which looks again.
struct NameTaken : std::runtime_error {
  explicit NameTaken(const std::string& taken) : std::runtime_error(taken + " was made by someone else meanwhile") {}
};

// Makes a new name; one that someone else made meanwhile sends the run back
// to look again.
template <class Make>
void make_new(const std::string& name, Make make) {
  try {
    make();
  } catch (const fs::filesystem_error& error) {
    if (error.code() == std::errc::file_exists) throw NameTaken{name};
    throw;
  }
}

// A new file, whole and on the disk under a name that was free (a rename
// gives most such files their place later); as root, its owner and group
// those of like.
void stage(const Dir& folder, const std::string& name, const std::string& bytes, Dir::Content content,
           const std::string& like) {
  make_new(name, [&] { folder.create(name, bytes, content, like); });
}

// The record that install leaves where it put the uploader, written beside
// its place and renamed there.
void write_record(const Dir& folder, const Names& files, const std::string& uploader_bytes) {
  stage(folder, files.new_record,
        "upload-shim-setup put " + files.uploader + " here; 'upload-shim-setup uninstall' removes it again.\n" +
            kFingerprintLabel + fingerprint(uploader_bytes) + "\n",
        Dir::Content::kText, files.avrdude);
  folder.rename(files.new_record, files.record);
}

// Whether the record names these bytes. A record from before fingerprints
// were kept names any.
bool records(const std::optional<std::string>& record, const std::optional<std::string>& bytes) {
  if (!record || !bytes) return false;
  const size_t at = record->find(kFingerprintLabel);
  if (at == std::string::npos) return true;
  return record->compare(at + kFingerprintLabel.size(), 16, fingerprint(*bytes)) == 0;
}

// An update of the uploader stopped between its two renames: the record
// names the new uploader, which has not its name yet. Install replaces
// only an uploader it put there, so the one there is install's too.
bool stopped_update(const Dir& folder, const Names& files) {
  return present(folder, files.uploader) && records(folder.read(files.record), folder.read(files.new_uploader));
}

// Whether the uploader there is the one that the record says install put
// there, or one that a stopped update of it was replacing.
bool recorded_uploader(const Dir& folder, const Names& files) {
  return records(folder.read(files.record), folder.read(files.uploader)) || stopped_update(folder, files);
}

// The real AVRDUDE under its second name, beside the first: a hard link
// where the file system has them (a symlink is linked as the link itself),
// a whole copy renamed into place where it has not. Never over a file that
// has that name already, and never a shim.
void keep_original(const Dir& folder, const Names& files) {
  const auto bytes = folder.read(files.avrdude, kLargestShim);
  if (!bytes || is_shim(*bytes)) throw NameTaken{files.avrdude};
  const std::error_code error = folder.hard_link(files.avrdude, files.original);
  if (!error) return;
  if (error == std::errc::file_exists) throw NameTaken{files.original};
  if (!no_hard_links(error))
    throw fs::filesystem_error("cannot link", folder.path() / files.avrdude, folder.path() / files.original, error);
  // Marked before it is made: two equal files are taken for a copy that
  // this program left half done only with the mark beside them, never when
  // the user made the pair.
  stage(folder, files.copying, copying_mark(), Dir::Content::kText, files.avrdude);
  if (folder.kind(files.avrdude) == Dir::Kind::kLink) {
    make_new(files.new_original, [&] { folder.copy_link(files.avrdude, files.new_original); });
  } else {
    make_new(files.new_original, [&] { folder.copy(files.avrdude, files.new_original); });
    if (is_shim(folder.read(files.new_original, kLargestShim).value_or(""))) throw NameTaken{files.avrdude};
  }
  make_new(files.original, [&] { folder.rename_no_replace(files.new_original, files.original); });
}

// What a run that was stopped left behind: files that never got their name,
// and the mark of a copy unless that copy is still to be finished.
enum class Mark { kKept, kCleared };
void clear_leftovers(const Dir& folder, const Names& files, Mark mark) {
  for (const std::string* file : {&files.new_avrdude, &files.new_original, &files.new_uploader, &files.new_record})
    folder.remove(*file);
  if (mark == Mark::kCleared) folder.remove(files.copying);
}

Outcome failed(const Dir& folder, const fs::filesystem_error& error, bool changed) {
  const std::string dir = shown(folder.path());
  if (!changed && read_only_file_system(error.code()))
    return {Outcome::kRefused, "not changing " + dir + ": its file system is read-only"};
  if (!changed && permission_error(error.code()))
    return {Outcome::kRefused, "not changing " + dir + ": no permission to change it; " + kPermissionHint};
  return {Outcome::kFailed, "could not finish " + dir + ": " + escaped(error.what()) + "; " + program_file("avrdude") +
                                " there still runs; run this again to finish"};
}

// What lets a run go on where the file's owner alone may give it a second
// name: that owner's run, or, where the owner may not change the folder
// either (a hard link to their file in this user's folder), a copy of this
// user's own in its place.
std::string owners_way(const Dir& folder, const Names& files, unsigned uid) {
  if (user_may_reach(uid, folder.path(), Access::kChange)) return "run this as " + user_shown(uid);
  const fs::path file = fs::absolute(folder.path()) / files.avrdude;
  const fs::path copy = fs::absolute(folder.path()) / (files.avrdude + ".copy");
  return user_shown(uid) +
         " may not change this folder, so only a file of this user's can stand there: put a copy of it in its place (" +
         command({"cp", "-p", "--", file.u8string(), copy.u8string()}) + " && " +
         command({"mv", "--", copy.u8string(), file.u8string()}) + "), then run this again";
}

// A folder whose AVRDUDE this user can neither give a second name nor copy
// as it is: changed, it would no longer be its owner's.
Outcome not_kept(const Dir& folder, const Names& files, const NotKeptAsIs& why) {
  const std::string owner = user_shown(why.uid);
  const std::string dir = shown(folder.path());
  if (why.lost == NotKeptAsIs::Lost::kOwner)
    return {Outcome::kRefused, "not changing " + dir + ": " + files.avrdude + " there is " + owner +
                                   "'s, and this user can neither give it a second name there (the system lets only "
                                   "its owner do that) nor copy it as " +
                                   owner + "'s; " + owners_way(folder, files, why.uid)};
  return {Outcome::kRefused, "not changing " + dir + ": " + files.avrdude + " there is in group " +
                                 std::to_string(why.gid) +
                                 ", which this user is not in, and its file system has no second names for a file: "
                                 "a copy would not keep its group; run this as " +
                                 owner};
}

Outcome busy(const Dir& folder) {
  return {Outcome::kRefused,
          "another upload-shim-setup is changing " + shown(folder.path()) + "; try again when it has finished"};
}

// The folder's lock as a run took it, or what kept the run from it.
struct Lock {
  std::optional<Outcome> refusal;  // why not, where the lock was not taken
  bool none = false;               // a file system without locks: gone on with, unlocked
};

// The folder's lock taken. A file system without locks is gone on with,
// unlocked, which the outcome says.
Lock take_lock(Dir& folder, int wait_s) {
  Lock lock;
  try {
    const Dir::Locked locked = folder.lock(wait_s);
    if (locked == Dir::Locked::kBusy) lock.refusal = busy(folder);
    lock.none = locked == Dir::Locked::kNoLocks;
  } catch (const LockInTheWay& in_the_way) {
    lock.refusal =
        Outcome{Outcome::kRefused,
                "not changing " + shown(folder.path()) + ": its lock " + shown(in_the_way.lock.filename()) +
                    " is in the way: it is no file this user may open (another user's, or no regular file), so "
                    "the folder cannot be kept from other runs; once no upload-shim-setup is at work there, "
                    "remove it: " +
                    command({in_the_way.is == LockInTheWay::What::kFolder ? "rmdir" : "rm", "--",
                             fs::absolute(in_the_way.lock).u8string()})};
  }
  return lock;
}

}  // namespace

std::string unopenable(const fs::filesystem_error& error) {
  if (error.code() == std::errc::no_such_file_or_directory) return "it does not exist";
  if (error.code() == std::errc::not_a_directory) return "it is not a folder";
  // (What the way to it led to changed between a look and the open.)
  if (error.code() == std::errc::resource_unavailable_try_again)
    return "it was moved or replaced while it was opened; run this again";
  if (permission_error(error.code())) return "no permission to open it; " + std::string(kPermissionHint);
  return "cannot open it: " + error.code().message();
}

namespace {

// What a look at the folder found: what it holds and what that means for
// each command, or why it is left as it is.
struct Look {
  Survey survey;
  Meaning meaning;
  std::optional<Outcome> refusal;  // its files cannot be made out, it is refused, or its path no longer leads to it
};

// A look at the folder. (Where its path no longer leads to it, what dpkg
// was asked about may be another folder.)
Look look(const Gate& gate, const Dir& folder, const Shim& shim, const std::optional<Survey>& keepers = std::nullopt) {
  Look seen;
  const auto refused = [&](const std::string& why) {
    seen.refusal = Outcome{Outcome::kRefused, "not changing " + shown(folder.path()) + ": " + why};
    return seen;
  };
  try {
    seen.survey = survey(gate, folder, shim, keepers);
  } catch (const fs::filesystem_error& error) {
    return refused(unreadable(error));
  }
  if (!folder.still_at_path()) return refused("it was moved or replaced while it was looked at");
  seen.meaning = meaning(seen.survey, folder.path());
  if (seen.meaning.refusal) return refused(*seen.meaning.refusal);
  return seen;
}

Outcome install_once(const Gate& gate, const Dir& folder, const Shim& shim, const std::optional<Uploader>& uploader,
                     const Survey& first, const std::function<void()>& before_change) {
  const Names& files = names();
  bool changed = false;
  std::string text;
  const Look seen = look(gate, folder, shim, first);
  if (seen.refusal) return *seen.refusal;
  const Survey& found = seen.survey;
  const Install does = seen.meaning.install;
  before_change();
  try {
    // Asked before the leftovers go: a stopped update's are what tell.
    const bool uploader_ours = found.uploader && recorded_uploader(folder, files);
    // A stopped update of the uploader, called without one: finished.
    const bool update_finished = !uploader && stopped_update(folder, files);
    if (update_finished) {
      folder.rename(files.new_uploader, files.uploader);
      changed = true;
    }
    clear_leftovers(folder, files, does == Install::kFinishes ? Mark::kKept : Mark::kCleared);
    if (does == Install::kAlready) {
      text = "already set up: " + shown(folder.path());
    } else {
      const std::string& like = present(folder, files.avrdude) ? files.avrdude : files.original;
      stage(folder, files.new_avrdude, shim.bytes, Dir::Content::kProgram, like);
      if (does == Install::kSetsUp) keep_original(folder, files);
      changed = true;
      // The one step that puts the shim in front.
      folder.rename(files.new_avrdude, files.avrdude);
      folder.remove(files.copying);
      text = (does == Install::kUpdates ? "updated the shim: " : "set up: ") + shown(folder.path());
    }
    if (update_finished) text += "; finished putting " + files.uploader + " there";
    if (uploader) {
      const bool same = found.uploader && folder.read(files.uploader) == uploader->bytes;
      if (!same && found.uploader && !uploader_ours) {
        text += "; kept the " + files.uploader + " that was there (remove it first to put " + shown(uploader->from) +
                " there)";
      } else if (!same) {
        // The uploader beside its place first, then the record, then the
        // rename: the record names only an uploader that is there, or about
        // to be, and what uninstall removes is what it names.
        changed = true;
        stage(folder, files.new_uploader, uploader->bytes, Dir::Content::kProgram, files.avrdude);
        write_record(folder, files, uploader->bytes);
        folder.rename(files.new_uploader, files.uploader);
        text += "; put " + files.uploader + " there";
      }
    }
  } catch (const fs::filesystem_error& error) {
    try {
      // The mark stays: the copy it vouches for may have its name by now.
      clear_leftovers(folder, files, Mark::kKept);
    } catch (const fs::filesystem_error&) {
      // The next run clears them.
    }
    return failed(folder, error, changed);
  } catch (const NotKeptAsIs& why) {
    // Refused before any copy was made: the mark goes with the new shim.
    try {
      clear_leftovers(folder, files, Mark::kCleared);
    } catch (const fs::filesystem_error&) {
      // The next run clears them.
    }
    return not_kept(folder, files, why);
  }
  return {changed ? Outcome::kChanged : Outcome::kUnchanged, text, !uploader && !found.uploader};
}

// Install under the lock. A name taken under this run's hands (by a
// program that takes no lock) sends it back to look again; the second look
// decides.
Outcome install_locked(const Gate& gate, const Dir& folder, const Shim& shim, const std::optional<Uploader>& uploader,
                       const Survey& first, const std::function<void()>& before_change) {
  for (int attempt = 0;; ++attempt) {
    try {
      return install_once(gate, folder, shim, uploader, first, before_change);
    } catch (const NameTaken& taken) {
      try {
        clear_leftovers(folder, names(), Mark::kKept);
      } catch (const fs::filesystem_error&) {
        // The next run clears them.
      }
      if (attempt == 1)
        return {Outcome::kFailed,
                "could not finish " + shown(folder.path()) + ": " + taken.what() + "; run this again"};
    }
  }
}

Outcome nothing_to_undo(const Dir& folder) {
  return {Outcome::kUnchanged, "not set up, nothing to undo: " + shown(folder.path())};
}

// Uninstall under the lock, after a first look.
Outcome uninstall_locked(const Gate& gate, const Dir& folder, const Shim& shim, const Survey& first) {
  const Names& files = names();
  std::string text;
  const Look seen = look(gate, folder, shim, first);
  if (seen.refusal) return *seen.refusal;
  const Survey& found = seen.survey;
  const Uninstall does = seen.meaning.uninstall;
  if (does == Uninstall::kNothing) return nothing_to_undo(folder);
  bool changed = false;
  try {
    const bool ours = recorded_uploader(folder, files);
    clear_leftovers(folder, files, Mark::kKept);
    // The one step that puts AVRDUDE back in front. The mark of a copy goes
    // only after the copy: two equal files without it are the user's.
    if (does == Uninstall::kRemovesCopy)
      folder.remove(files.original);
    else if (does == Uninstall::kPutsBack)
      folder.rename(files.original, files.avrdude);
    changed = true;
    folder.remove(files.copying);
    if (ours) {
      folder.remove(files.uploader);
      text = "; and the " + files.uploader + " it had put there";
    } else if (found.record && found.uploader) {
      text = "; kept the " + files.uploader + " there, which is not the one it had put there";
    }
    if (found.record) folder.remove(files.record);
  } catch (const fs::filesystem_error& error) {
    return failed(folder, error, changed);
  }
  return {Outcome::kChanged,
          (does == Uninstall::kClears ? "cleared what upload-shim-setup left behind: " : "took the shim out: ") +
              shown(folder.path()) + text};
}

// What was done, once the lock is given back, and that it was done without
// a lock where it was. A lock file that stays is a change not finished.
Outcome given_back(Dir& folder, Outcome done, const Lock& lock) {
  done.unlocked = lock.none;
  try {
    folder.unlock();
  } catch (const fs::filesystem_error& error) {
    if (done.done())
      return {Outcome::kFailed,
              "could not finish " + shown(folder.path()) + ": " + escaped(error.what()) + "; run this again to finish"};
  }
  return done;
}

}  // namespace

// A change that this user could not finish or undo: a name that install or
// uninstall renames, replaces or removes is another user's, in a sticky
// folder that is not this user's. Refused before anything is changed,
// naming who may do it. (An uploader is replaced or removed only where the
// record, which is then looked at, names it.)
std::optional<Outcome> others_keep(const Dir& folder) {
  const Names& files = names();
  for (const std::string* name : {&files.avrdude, &files.original, &files.record, &files.copying, &files.new_avrdude,
                                  &files.new_original, &files.new_uploader, &files.new_record}) {
    const auto keeper = folder.keeper(*name);
    if (!keeper) continue;
    return Outcome{Outcome::kRefused, "not changing " + shown(folder.path()) + ": " + escaped(*name) + " there is " +
                                          user_shown(*keeper) +
                                          "'s, and in this sticky folder only a name's owner may rename or remove "
                                          "it, so this user could not put the shim in front and take it out again; "
                                          "run this as " +
                                          user_shown(folder.owner()) + ", whose folder it is"};
  }
  return std::nullopt;
}

// What is refused is refused before the lock is taken: a run that changes
// nothing leaves the folder as it was, without even a lock file that came
// and went. No run of this program passes through a state that is refused,
// so another run at work cannot make this one refuse.
Outcome install(const Gate& gate, Dir& folder, const Shim& shim, const std::optional<Uploader>& uploader,
                int lock_wait_s, const std::function<void()>& before_change) {
  const Look first = look(gate, folder, shim);
  if (first.refusal) return *first.refusal;
  if (first.meaning.install != Install::kAlready)
    if (auto kept = others_keep(folder)) return *kept;
  const Lock lock = take_lock(folder, lock_wait_s);
  if (lock.refusal) return *lock.refusal;
  return given_back(folder, install_locked(gate, folder, shim, uploader, first.survey, before_change), lock);
}

Outcome uninstall(const Gate& gate, Dir& folder, const Shim& shim, int lock_wait_s) {
  const Look first = look(gate, folder, shim);
  if (first.refusal) return *first.refusal;
  // (A lock file that a run stopped midway left is cleared under the lock.)
  if (first.meaning.uninstall == Uninstall::kNothing && !folder.lock_left()) return nothing_to_undo(folder);
  if (auto kept = others_keep(folder)) return *kept;
  const Lock lock = take_lock(folder, lock_wait_s);
  if (lock.refusal) return *lock.refusal;
  return given_back(folder, uninstall_locked(gate, folder, shim, first.survey), lock);
}
