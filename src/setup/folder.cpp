#include "folder.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "folder_names.h"
#include "messages.h"
#include "platform.h"
#include "shown.h"
#include "states.h"
#include "trust.h"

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
void stage(const Dir& d, const std::string& name, const std::string& bytes, Dir::Content content,
           const std::string& like) {
  make_new(name, [&] { d.create(name, bytes, content, like); });
}

// The record that install leaves where it put the uploader, written beside
// its place and renamed there.
void write_record(const Dir& d, const Names& n, const std::string& uploader_bytes) {
  stage(d, n.new_record,
        "upload-shim-setup put " + n.uploader + " here; 'upload-shim-setup uninstall' removes it again.\n" +
            kFingerprintLabel + fingerprint(uploader_bytes) + "\n",
        Dir::Content::kText, n.avrdude);
  d.rename(n.new_record, n.record);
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
bool stopped_update(const Dir& d, const Names& n) {
  return present(d, n.uploader) && records(d.read(n.record), d.read(n.new_uploader));
}

// Whether the uploader there is the one that the record says install put
// there, or one that a stopped update of it was replacing.
bool recorded_uploader(const Dir& d, const Names& n) {
  return records(d.read(n.record), d.read(n.uploader)) || stopped_update(d, n);
}

// The real AVRDUDE under its second name, beside the first: a hard link
// where the file system has them (a symlink is linked as the link itself),
// a whole copy renamed into place where it has not. Never over a file that
// has that name already, and never a shim.
void keep_original(const Dir& d, const Names& n) {
  const auto bytes = d.read(n.avrdude, kLargestShim);
  if (!bytes || is_shim(*bytes)) throw NameTaken{n.avrdude};
  const std::error_code error = d.hard_link(n.avrdude, n.original);
  if (!error) return;
  if (error == std::errc::file_exists) throw NameTaken{n.original};
  if (!no_hard_links(error))
    throw fs::filesystem_error("cannot link", d.path() / n.avrdude, d.path() / n.original, error);
  // Marked before it is made: two equal files are taken for a copy that
  // this program left half done only with the mark beside them, never when
  // the user made the pair.
  stage(d, n.copying, "upload-shim-setup is copying " + n.avrdude + " to " + n.original + ".\n", Dir::Content::kText,
        n.avrdude);
  if (d.kind(n.avrdude) == Dir::Kind::kLink) {
    make_new(n.new_original, [&] { d.copy_link(n.avrdude, n.new_original); });
  } else {
    make_new(n.new_original, [&] { d.copy(n.avrdude, n.new_original); });
    if (is_shim(d.read(n.new_original, kLargestShim).value_or(""))) throw NameTaken{n.avrdude};
  }
  make_new(n.original, [&] { d.rename_no_replace(n.new_original, n.original); });
}

// What a run that was stopped left behind: files that never got their name,
// and the mark of a copy unless that copy is still to be finished.
enum class Mark { kKept, kCleared };
void clear_leftovers(const Dir& d, const Names& n, Mark mark) {
  for (const std::string* file : {&n.new_avrdude, &n.new_original, &n.new_uploader, &n.new_record}) d.remove(*file);
  if (mark == Mark::kCleared) d.remove(n.copying);
}

Outcome failed(const Dir& d, const fs::filesystem_error& error, bool changed) {
  const std::string dir = shown(d.path());
  if (!changed && read_only_file_system(error.code()))
    return {Outcome::kRefused, "not changing " + dir + ": its file system is read-only"};
  if (!changed && permission_error(error.code()))
    return {Outcome::kRefused, "not changing " + dir + ": no permission to change it; " + kPermissionHint};
  return {Outcome::kFailed, "could not finish " + dir + ": " + escaped(error.what()) + "; " + program_file("avrdude") +
                                " there still runs; run this again to finish"};
}

// A folder whose AVRDUDE this user can neither give a second name nor copy
// as it is: changed, it would no longer be its owner's.
Outcome not_kept(const Dir& d, const Names& n, const NotKeptAsIs& why) {
  const std::string name = user_name(why.uid);
  const std::string owner = name.empty() ? "user " + std::to_string(why.uid) : name;
  const std::string dir = shown(d.path());
  if (why.by_owner)
    return {Outcome::kRefused, "not changing " + dir + ": " + n.avrdude + " there is " + owner +
                                   "'s, and this user can neither give it a second name there (the system lets only "
                                   "its owner do that) nor copy it as " +
                                   owner + "'s; run this as " + owner};
  return {Outcome::kRefused, "not changing " + dir + ": " + n.avrdude + " there is in group " +
                                 std::to_string(why.gid) +
                                 ", which this user is not in, and its file system has no second names for a file: "
                                 "a copy would not keep its group; run this as " +
                                 owner};
}

Outcome busy(const Dir& d) {
  return {Outcome::kRefused,
          "another upload-shim-setup is changing " + shown(d.path()) + "; try again when it has finished"};
}

// The folder's lock taken; what keeps a run from it, where it is not. A
// file system without locks is gone on with, unlocked, which the outcome
// says.
std::optional<Outcome> locked(Dir& d, int wait_s, bool& unlocked) {
  try {
    const Dir::Locked lock = d.lock(wait_s);
    if (lock == Dir::Locked::kBusy) return busy(d);
    unlocked = lock == Dir::Locked::kNoLocks;
  } catch (const LockInTheWay& in_the_way) {
    return Outcome{Outcome::kRefused,
                   "not changing " + shown(d.path()) + ": its lock " + shown(in_the_way.lock.filename()) +
                       " is in the way: it is no file this user may open (another user's, or no regular file), so "
                       "the folder cannot be kept from other runs; once no upload-shim-setup is at work there, "
                       "remove it: " +
                       command({"rm", "--", fs::absolute(in_the_way.lock).u8string()})};
  }
  return std::nullopt;
}

}  // namespace

std::string unopenable(const fs::filesystem_error& error) {
  if (error.code() == std::errc::no_such_file_or_directory) return "it does not exist";
  if (error.code() == std::errc::not_a_directory) return "it is not a folder";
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
Look look(const Gate& gate, const Dir& d, const Shim& shim, const std::optional<Survey>& keepers = std::nullopt) {
  Look seen;
  const auto refused = [&](const std::string& why) {
    seen.refusal = Outcome{Outcome::kRefused, "not changing " + shown(d.path()) + ": " + why};
    return seen;
  };
  try {
    seen.survey = survey(gate, d, shim, keepers);
  } catch (const fs::filesystem_error& error) {
    return refused(unreadable(error));
  }
  if (!d.still_at_path()) return refused("it was moved or replaced while it was looked at");
  seen.meaning = meaning(seen.survey, d.path());
  if (seen.meaning.refusal) return refused(*seen.meaning.refusal);
  return seen;
}

Outcome install_once(const Gate& gate, const Dir& d, const Shim& shim, const std::optional<Uploader>& uploader,
                     const Survey& first) {
  const Names& n = names();
  bool changed = false;
  std::string text;
  const Look seen = look(gate, d, shim, first);
  if (seen.refusal) return *seen.refusal;
  const Survey& s = seen.survey;
  const Install does = seen.meaning.install;
  try {
    // Asked before the leftovers go: a stopped update's are what tell.
    const bool uploader_ours = s.uploader && recorded_uploader(d, n);
    // A stopped update of the uploader, called without one: finished.
    const bool update_finished = !uploader && stopped_update(d, n);
    if (update_finished) {
      d.rename(n.new_uploader, n.uploader);
      changed = true;
    }
    clear_leftovers(d, n, does == Install::kFinishes ? Mark::kKept : Mark::kCleared);
    if (does == Install::kAlready) {
      text = "already set up: " + shown(d.path());
    } else {
      const std::string& like = present(d, n.avrdude) ? n.avrdude : n.original;
      stage(d, n.new_avrdude, shim.bytes, Dir::Content::kProgram, like);
      if (does == Install::kSetsUp) keep_original(d, n);
      changed = true;
      // The one step that puts the shim in front.
      d.rename(n.new_avrdude, n.avrdude);
      d.remove(n.copying);
      text = (does == Install::kUpdates ? "updated the shim: " : "set up: ") + shown(d.path());
    }
    if (update_finished) text += "; finished putting " + n.uploader + " there";
    if (uploader) {
      const bool same = s.uploader && d.read(n.uploader) == uploader->bytes;
      if (!same && s.uploader && !uploader_ours) {
        text +=
            "; kept the " + n.uploader + " that was there (remove it first to put " + shown(uploader->from) + " there)";
      } else if (!same) {
        // The uploader beside its place first, then the record, then the
        // rename: the record names only an uploader that is there, or about
        // to be, and what uninstall removes is what it names.
        changed = true;
        stage(d, n.new_uploader, uploader->bytes, Dir::Content::kProgram, n.avrdude);
        write_record(d, n, uploader->bytes);
        d.rename(n.new_uploader, n.uploader);
        text += "; put " + n.uploader + " there";
      }
    }
  } catch (const fs::filesystem_error& error) {
    try {
      // The mark stays: the copy it vouches for may have its name by now.
      clear_leftovers(d, n, Mark::kKept);
    } catch (const fs::filesystem_error&) {
      // The next run clears them.
    }
    return failed(d, error, changed);
  } catch (const NotKeptAsIs& why) {
    // Refused before any copy was made: the mark goes with the new shim.
    try {
      clear_leftovers(d, n, Mark::kCleared);
    } catch (const fs::filesystem_error&) {
      // The next run clears them.
    }
    return not_kept(d, n, why);
  }
  return {changed ? Outcome::kChanged : Outcome::kUnchanged, text, !uploader && !s.uploader};
}

// Install under the lock. A name taken under this run's hands (by a
// program that takes no lock) sends it back to look again; the second look
// decides.
Outcome install_locked(const Gate& gate, const Dir& d, const Shim& shim, const std::optional<Uploader>& uploader,
                       const Survey& first) {
  for (int attempt = 0;; ++attempt) {
    try {
      return install_once(gate, d, shim, uploader, first);
    } catch (const NameTaken& taken) {
      try {
        clear_leftovers(d, names(), Mark::kKept);
      } catch (const fs::filesystem_error&) {
        // The next run clears them.
      }
      if (attempt == 1)
        return {Outcome::kFailed, "could not finish " + shown(d.path()) + ": " + taken.what() + "; run this again"};
    }
  }
}

Outcome nothing_to_undo(const Dir& d) {
  return {Outcome::kUnchanged, "not set up, nothing to undo: " + shown(d.path())};
}

// Uninstall under the lock, after a first look.
Outcome uninstall_locked(const Gate& gate, const Dir& d, const Shim& shim, const Survey& first) {
  const Names& n = names();
  std::string text;
  const Look seen = look(gate, d, shim, first);
  if (seen.refusal) return *seen.refusal;
  const Survey& s = seen.survey;
  const Uninstall does = seen.meaning.uninstall;
  if (does == Uninstall::kNothing) return nothing_to_undo(d);
  bool changed = false;
  try {
    const bool ours = recorded_uploader(d, n);
    clear_leftovers(d, n, Mark::kKept);
    // The one step that puts AVRDUDE back in front. The mark of a copy goes
    // only after the copy: two equal files without it are the user's.
    if (does == Uninstall::kRemovesCopy)
      d.remove(n.original);
    else if (does == Uninstall::kPutsBack)
      d.rename(n.original, n.avrdude);
    changed = true;
    d.remove(n.copying);
    if (ours) {
      d.remove(n.uploader);
      text = "; and the " + n.uploader + " it had put there";
    } else if (s.record && s.uploader) {
      text = "; kept the " + n.uploader + " there, which is not the one it had put there";
    }
    if (s.record) d.remove(n.record);
  } catch (const fs::filesystem_error& error) {
    return failed(d, error, changed);
  }
  return {Outcome::kChanged,
          (does == Uninstall::kClears ? "cleared what upload-shim-setup left behind: " : "took the shim out: ") +
              shown(d.path()) + text};
}

// What was done, and that it was done without a lock where it was.
Outcome noting_unlocked(Outcome done, bool unlocked) {
  done.unlocked = unlocked;
  return done;
}

}  // namespace

// What is refused is refused before the lock is taken: a run that changes
// nothing leaves the folder as it was, without even a lock file that came
// and went. No run of this program passes through a state that is refused,
// so another run at work cannot make this one refuse.
Outcome install(const Gate& gate, Dir& d, const Shim& shim, const std::optional<Uploader>& uploader, int lock_wait_s) {
  const Look first = look(gate, d, shim);
  if (first.refusal) return *first.refusal;
  bool unlocked = false;
  if (auto not_locked = locked(d, lock_wait_s, unlocked)) return *not_locked;
  return noting_unlocked(install_locked(gate, d, shim, uploader, first.survey), unlocked);
}

Outcome uninstall(const Gate& gate, Dir& d, const Shim& shim, int lock_wait_s) {
  const Look first = look(gate, d, shim);
  if (first.refusal) return *first.refusal;
  // (A lock file that a run stopped midway left is cleared under the lock.)
  if (first.meaning.uninstall == Uninstall::kNothing && !present(d, kLockFileName)) return nothing_to_undo(d);
  bool unlocked = false;
  if (auto not_locked = locked(d, lock_wait_s, unlocked)) return *not_locked;
  return noting_unlocked(uninstall_locked(gate, d, shim, first.survey), unlocked);
}
