#include "folder.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "messages.h"
#include "places.h"
#include "platform.h"

namespace {

// Any version of the shim carries its own error message; AVRDUDE does not.
// The Windows shim has it in UTF-16.
const std::string kMarker(kCannotRun);

std::string wide_marker() {
  std::string wide;
  for (const char c : kMarker) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

std::string program(const char* name) { return name + std::string(kExe); }

struct Names {
  fs::path avrdude, original, uploader, record, new_avrdude, new_original, new_uploader, new_record;
};

Names names(const fs::path& dir) {
  return {dir / program("avrdude"),
          dir / program("avrdude_original"),
          dir / program("micronucleus"),
          dir / ".upload-shim-setup",
          dir / (".upload-shim-setup.new." + program("avrdude")),
          dir / (".upload-shim-setup.new." + program("avrdude_original")),
          dir / (".upload-shim-setup.new." + program("micronucleus")),
          dir / ".upload-shim-setup.new"};
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// A file's bytes; nothing when there is no file (or a link to none), an
// error when it is there and cannot be read: a file misread is never taken
// for another.
std::optional<std::string> read_bytes(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (error) throw fs::filesystem_error("cannot read", file, error);
  if (!fs::is_regular_file(status))
    throw fs::filesystem_error(
        "not a program file", file,
        std::make_error_code(fs::is_directory(status) ? std::errc::is_a_directory : std::errc::invalid_argument));
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  try {
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
  if (!in.is_open() || in.bad())
    throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
  return bytes;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  const auto first = read_bytes(a);
  return first && first == read_bytes(b);
}

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::make_error_code(std::errc::io_error));
}

// A new file, written whole and on the disk, ready to be renamed into place,
// owned as the file it will stand beside is; a program, or the record.
void write_new(const fs::path& file, const std::string& bytes, const fs::path& owner_like, bool runnable) {
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // errno says why, so that a folder the user may not change is told apart.
    if (!out) throw fs::filesystem_error("cannot create", file, std::error_code(errno, std::generic_category()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw fs::filesystem_error("cannot write", file, std::error_code(errno, std::generic_category()));
  }
  if (runnable) make_runnable(file);
  give_owner_of(file, owner_like);
  sync_file(file);
}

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

// The record that install leaves where it put the uploader, written beside
// its place and renamed there.
void write_record(const Names& n, const std::string& uploader_bytes) {
  write_new(n.new_record,
            "upload-shim-setup put " + program("micronucleus") +
                " here; 'upload-shim-setup uninstall' removes it again.\n" + kFingerprintLabel +
                fingerprint(uploader_bytes) + "\n",
            n.avrdude, false);
  fs::rename(n.new_record, n.record);
}

// Whether the uploader there is the one that the record says install put
// there. A record from before fingerprints were kept vouches for any.
bool recorded_uploader(const Names& n) {
  const auto record = read_bytes(n.record);
  const auto bytes = read_bytes(n.uploader);
  if (!record || !bytes) return false;
  const size_t at = record->find(kFingerprintLabel);
  if (at == std::string::npos) return true;
  return record->compare(at + kFingerprintLabel.size(), 16, fingerprint(*bytes)) == 0;
}

// Another process gave a name that this run was about to give.
struct NameTaken {};

// The real AVRDUDE under its second name, beside the first: a hard link
// where the file system has them (a symlink is linked as the link itself),
// a whole copy renamed into place where it has not. Never over a file that
// has that name already, and never a shim.
void keep_original(const Names& n) {
  const auto bytes = read_bytes(n.avrdude);
  if (!bytes || is_shim(*bytes)) throw NameTaken{};
  std::error_code error;
  fs::create_hard_link(n.avrdude, n.original, error);
  if (!error) return;
  if (error == std::errc::file_exists) throw NameTaken{};
  if (!no_hard_links(error)) throw fs::filesystem_error("cannot link", n.avrdude, n.original, error);
  if (fs::is_symlink(n.avrdude)) {
    fs::copy_symlink(n.avrdude, n.new_original);
  } else {
    fs::copy_file(n.avrdude, n.new_original);
    fs::permissions(n.new_original, fs::status(n.avrdude).permissions());
    sync_file(n.new_original);
    if (is_shim(read_bytes(n.new_original).value_or(""))) throw NameTaken{};
  }
  give_owner_of(n.new_original, n.avrdude);
  try {
    rename_no_replace(n.new_original, n.original);
  } catch (const fs::filesystem_error& taken) {
    if (taken.code() == std::errc::file_exists) throw NameTaken{};
    throw;
  }
}

// What a run that was stopped left behind: files that never got their name.
void clear_leftovers(const Names& n) {
  for (const fs::path* file : {&n.new_avrdude, &n.new_original, &n.new_uploader, &n.new_record}) fs::remove(*file);
}

std::optional<Outcome> refusal(const fs::path& dir, const Survey& s) {
  const std::string where = "not changing " + shown(dir) + ": ";
  if (!s.managed.empty()) return Outcome{Outcome::kRefused, where + s.managed};
  if (!s.owner.empty())
    return Outcome{Outcome::kRefused, where + program("avrdude") + " there belongs to a Debian package (" + s.owner +
                                          "); there the package is the way: sudo apt install upload-shim"};
  switch (s.state) {
    case State::kEmpty:
      return Outcome{Outcome::kRefused, where + "there is no AVRDUDE there (neither " + program("avrdude") + " nor " +
                                            program("avrdude_original") + "); name the folder that holds the IDE's " +
                                            program("avrdude")};
    case State::kBroken:
      return Outcome{Outcome::kRefused, where + "the shim is there as " + program("avrdude") +
                                            ", but the real AVRDUDE is missing: put the IDE's AVRDUDE back there as " +
                                            program("avrdude_original") +
                                            " (or reinstall the IDE's AVRDUDE tool), then run this again"};
    case State::kConflict:
      return Outcome{Outcome::kRefused, where + program("avrdude") + " and " + program("avrdude_original") +
                                            " are both there, and " + program("avrdude") +
                                            " is not the shim; move one of them away first"};
    case State::kLinked:
      return Outcome{Outcome::kRefused, where + program("avrdude") + " and " + program("avrdude_original") +
                                            " are one file, one name a symbolic link to the other; "
                                            "make them two files, or remove the link, first"};
    case State::kNoOriginal:
      return Outcome{Outcome::kRefused, where + program("avrdude_original") +
                                            " is a shim, not the real AVRDUDE, which is missing: reinstall the IDE's "
                                            "AVRDUDE tool, or put the real AVRDUDE back there as " +
                                            program("avrdude_original") + ", then run this again"};
    default:
      return std::nullopt;
  }
}

Outcome failed(const fs::path& dir, const fs::filesystem_error& error, bool changed) {
  if (!changed && read_only_file_system(error.code()))
    return {Outcome::kRefused, "not changing " + shown(dir) + ": its file system is read-only"};
  if (!changed && permission_error(error.code()))
    return {Outcome::kRefused, "not changing " + shown(dir) + ": no permission to change it; " + kPermissionHint};
  return {Outcome::kRefused, "could not finish " + shown(dir) + ": " + error.what() + "; " + program("avrdude") +
                                 " there still runs; run this again to finish"};
}

// How long a run waits for another one in the same folder.
constexpr int kLockWaitS = 30;

Outcome busy(const fs::path& dir) {
  return {Outcome::kRefused,
          "another upload-shim-setup is changing " + shown(dir) + "; try again when it has finished"};
}

// The two names of one file through a symbolic link.
bool linked(const Names& n) {
  if (!fs::is_symlink(n.avrdude) && !fs::is_symlink(n.original)) return false;
  std::error_code error, other_error;
  const fs::path a = fs::canonical(n.avrdude, error);
  const fs::path b = fs::canonical(n.original, other_error);
  return !error && !other_error && a == b;
}

// What a run of this program leaves when it stops between the link and the
// rename: one file under both names, or a copy of it.
bool one_program_twice(const Names& n) {
  std::error_code error;
  const fs::file_status a = fs::symlink_status(n.avrdude, error);
  const fs::file_status b = fs::symlink_status(n.original, error);
  if (error || a.type() != b.type()) return false;
  if (fs::is_regular_file(a)) return fs::equivalent(n.avrdude, n.original, error) || same_bytes(n.avrdude, n.original);
  if (fs::is_symlink(a)) return fs::read_symlink(n.avrdude) == fs::read_symlink(n.original);
  return false;
}

}  // namespace

std::string unreadable(const fs::filesystem_error& error) {
  return "cannot make out " + shown(error.path1().filename()) + " there: " + error.code().message();
}

bool is_shim(const std::string& bytes) {
  return bytes.find(kMarker) != std::string::npos || bytes.find(wide_marker()) != std::string::npos;
}

Survey survey(const fs::path& dir, const Shim& shim) {
  const Names n = names(dir);
  Survey s;
  const bool avrdude = present(n.avrdude);
  const bool original = present(n.original);
  const auto bytes = read_bytes(n.avrdude);
  const bool shim_there = bytes && is_shim(*bytes);
  const auto original_bytes = original ? read_bytes(n.original) : std::nullopt;
  if (avrdude && original && linked(n))
    s.state = State::kLinked;
  else if (original_bytes && is_shim(*original_bytes))
    s.state = State::kNoOriginal;
  else if (!avrdude)
    s.state = original ? State::kMovedAside : State::kEmpty;
  else if (!original)
    s.state = shim_there ? State::kBroken : State::kPlain;
  else if (shim_there)
    s.state = *bytes == shim.bytes ? State::kSetUp : State::kOtherShim;
  else
    s.state = one_program_twice(n) ? State::kInterrupted : State::kConflict;
  s.managed = managed_by(dir);
  s.uploader = present(n.uploader);
  s.record = present(n.record);
  if (avrdude) {
    // dpkg knows a file by the path it was unpacked at: a folder reached
    // through a link (Debian's IDE tree links its tools folder to /usr/bin)
    // is asked after by its real path too.
    s.owner = debian_owner(n.avrdude);
    std::error_code error;
    const fs::path real_dir = fs::canonical(dir, error);
    if (s.owner.empty() && !error && real_dir != dir) s.owner = debian_owner(real_dir / n.avrdude.filename());
  }
  return s;
}

std::string describe(const Survey& s) {
  const std::string avrdude = program("avrdude");
  const std::string original = program("avrdude_original");
  std::string text;
  switch (s.state) {
    case State::kEmpty:
      text = "no AVRDUDE";
      break;
    case State::kPlain:
      text = "AVRDUDE, not set up";
      break;
    case State::kSetUp:
      text = "set up: this shim in front of AVRDUDE";
      break;
    case State::kOtherShim:
      text = "set up with an older or other shim: install updates it";
      break;
    case State::kBroken:
      text = "broken: the shim without " + original + ", the real AVRDUDE";
      break;
    case State::kConflict:
      text = "conflict: " + avrdude + " and " + original + " are both there, and " + avrdude + " is not the shim";
      break;
    case State::kInterrupted:
      text = "interrupted: a setup run stopped halfway; install or uninstall finishes it";
      break;
    case State::kMovedAside:
      text = original + " without " + avrdude + ": install puts the shim in front, uninstall puts AVRDUDE back";
      break;
    case State::kLinked:
      text = "conflict: " + avrdude + " and " + original + " are one file through a symbolic link";
      break;
    case State::kNoOriginal:
      text = "broken: " + original + " is a shim, and the real AVRDUDE is missing: reinstall the IDE's AVRDUDE " +
             "tool, or put the real AVRDUDE back as " + original;
      break;
  }
  text += (s.uploader ? "; " : "; no ") + program("micronucleus") + (s.uploader ? " there" : "");
  if (s.record && s.state == State::kPlain) text += "; a record of upload-shim-setup left behind: uninstall clears it";
  if (!s.owner.empty()) text += "; belongs to a Debian package (" + s.owner + ")";
  if (!s.managed.empty()) text += "; not changed: " + s.managed;
  return text;
}

namespace {

// Surveys the folder; says why it is left as it is, when it is: its files
// cannot be made out, or it is refused.
std::optional<Outcome> look(const fs::path& dir, const Shim& shim, Survey& s) {
  try {
    s = survey(dir, shim);
  } catch (const fs::filesystem_error& error) {
    return Outcome{Outcome::kRefused, "not changing " + shown(dir) + ": " + unreadable(error)};
  }
  return refusal(dir, s);
}

Outcome install_once(const fs::path& dir, const Shim& shim, const std::optional<fs::path>& uploader) {
  const Names n = names(dir);
  bool changed = false;
  std::string text;
  Survey s;
  if (auto left = look(dir, shim, s)) return *left;
  try {
    clear_leftovers(n);
    if (s.state == State::kSetUp) {
      text = "already set up: " + shown(dir);
    } else {
      write_new(n.new_avrdude, shim.bytes, present(n.avrdude) ? n.avrdude : n.original, true);
      if (s.state == State::kPlain) keep_original(n);
      changed = true;
      // The one step that puts the shim in front.
      fs::rename(n.new_avrdude, n.avrdude);
      text = (s.state == State::kOtherShim ? "updated the shim: " : "set up: ") + shown(dir);
    }
    if (uploader) {
      const std::string name = program("micronucleus");
      const auto bytes = read_bytes(*uploader);
      if (!bytes) fail("cannot read", *uploader);
      const bool same = s.uploader && read_bytes(n.uploader) == bytes;
      if (!same && s.uploader && !recorded_uploader(n)) {
        text += "; kept the " + name + " that was there (remove it first to put " + shown(*uploader) + " there)";
      } else if (!same) {
        // The uploader beside its place first, then the record, then the
        // rename: the record names only an uploader that is there, or about
        // to be, and what uninstall removes is what it names.
        changed = true;
        write_new(n.new_uploader, *bytes, n.avrdude, true);
        write_record(n, *bytes);
        fs::rename(n.new_uploader, n.uploader);
        text += "; put " + name + " there";
      }
    }
  } catch (const fs::filesystem_error& error) {
    try {
      clear_leftovers(n);
    } catch (const fs::filesystem_error&) {
      // The next run clears them.
    }
    return failed(dir, error, changed);
  }
  return {changed ? Outcome::kChanged : Outcome::kUnchanged, text};
}

}  // namespace

Outcome install(const fs::path& dir, const Shim& shim, const std::optional<fs::path>& uploader) {
  const FolderLock lock(dir, kLockWaitS);
  if (!lock.locked()) return busy(dir);
  // A name taken under this run's hands (by a program that takes no lock)
  // sends it back to look again; the second look decides.
  for (int attempt = 0;; ++attempt) {
    try {
      return install_once(dir, shim, uploader);
    } catch (const NameTaken&) {
      try {
        clear_leftovers(names(dir));
      } catch (const fs::filesystem_error&) {
        // The next run clears them.
      }
      if (attempt == 1)
        return {Outcome::kRefused, "could not finish " + shown(dir) + ": " + program("avrdude_original") +
                                       " was given by someone else meanwhile; run this again"};
    }
  }
}

Outcome uninstall(const fs::path& dir, const Shim& shim) {
  const FolderLock lock(dir, kLockWaitS);
  if (!lock.locked()) return busy(dir);
  const Names n = names(dir);
  bool changed = false;
  std::string text;
  Survey s;
  if (auto left = look(dir, shim, s)) return *left;
  try {
    if (s.state == State::kPlain && !s.record)
      return {Outcome::kUnchanged, "not set up, nothing to undo: " + shown(dir)};
    const bool ours = recorded_uploader(n);
    clear_leftovers(n);
    // The one step that puts AVRDUDE back in front.
    if (s.state == State::kInterrupted)
      fs::remove(n.original);
    else if (s.state != State::kPlain)
      fs::rename(n.original, n.avrdude);
    changed = true;
    if (ours) {
      fs::remove(n.uploader);
      text = "; and the " + program("micronucleus") + " it had put there";
    } else if (s.record && s.uploader) {
      text = "; kept the " + program("micronucleus") + " there, which is not the one it had put there";
    }
    if (s.record) fs::remove(n.record);
  } catch (const fs::filesystem_error& error) {
    return failed(dir, error, changed);
  }
  return {Outcome::kChanged, "took the shim out: " + shown(dir) + text};
}
