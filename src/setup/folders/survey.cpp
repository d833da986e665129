#include "survey.h"

#include <cctype>

#include "filesystem/platform.h"
#include "filesystem/shown.h"
#include "folder_names.h"
#include "messages.h"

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

// The two names of one file through a symbolic link.
bool linked(const Dir& folder, const Names& files, Dir::Kind avrdude, Dir::Kind original) {
  return (avrdude == Dir::Kind::kLink &&
          folder.same(files.avrdude, Dir::As::kFollowed, files.original, Dir::As::kItself)) ||
         (original == Dir::Kind::kLink &&
          folder.same(files.original, Dir::As::kFollowed, files.avrdude, Dir::As::kItself));
}

// A copy that a run of this program made and left before the shim took its
// place: the same bytes, or the same link, under both names.
bool one_program_twice(const Dir& folder, const Names& files, Dir::Kind avrdude, Dir::Kind original) {
  if (avrdude != original) return false;
  if (avrdude == Dir::Kind::kLink) return folder.link_target(files.avrdude) == folder.link_target(files.original);
  if (avrdude != Dir::Kind::kFile) return false;
  return folder.same_bytes(files.avrdude, files.original);
}

}  // namespace

const Names& names() {
  static const Names n{program_file(UPLOAD_SHIM_AVRDUDE),
                       program_file(UPLOAD_SHIM_ORIGINAL),
                       program_file(UPLOAD_SHIM_UPLOADER),
                       ".upload-shim-setup",
                       ".upload-shim-setup.copying",
                       ".upload-shim-setup.new." + program_file(UPLOAD_SHIM_AVRDUDE),
                       ".upload-shim-setup.new." + program_file(UPLOAD_SHIM_ORIGINAL),
                       ".upload-shim-setup.new." + program_file(UPLOAD_SHIM_UPLOADER),
                       ".upload-shim-setup.new"};
  return n;
}

std::string copying_mark() {
  const Names& files = names();
  return "upload-shim-setup is copying " + files.avrdude + " to " + files.original + ".\n";
}

bool present(const Dir& folder, const std::string& name) { return folder.kind(name) != Dir::Kind::kNone; }

std::string unreadable(const fs::filesystem_error& error) {
  if (const auto* link = dynamic_cast<const UntrustedLink*>(&error))
    return "cannot make out " + shown(error.path1().filename()) + " there: it is a symbolic link to " +
           escaped(link->target()) + ", and " + others_can_change(error.path1(), link->untrusted()) +
           ", so it is not followed as root";
  std::string why = error.code().message();
  if (error.code() == std::errc::file_too_large)
    why = "it is larger than any AVRDUDE or shim (" + std::to_string(kLargestFile >> 20) + " MiB), so it is not read";
  else if (error.code() == std::errc::invalid_argument)
    why = "it is no regular file (a device, a FIFO or a socket), so it is not opened";
  else if (error.code() == std::errc::device_or_resource_busy)
    why = "another program holds it (a lease), so it is not waited for; try again when that program is done";
  return "cannot make out " + shown(error.path1().filename()) + " there: " + why;
}

std::string shim_version(const std::string& bytes) {
  const std::string mark = UPLOAD_SHIM_VERSION_MARK;
  const size_t at = bytes.find(mark);
  if (at == std::string::npos) return {};
  std::string version;
  for (size_t i = at + mark.size(); i < bytes.size() && version.size() < 32; ++i) {
    const char c = bytes[i];
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' && c != '+' && c != '~') break;
    version += c;
  }
  return version;
}

bool packaged_shim(const Survey& found) {
  return (found.state == State::kSetUp || found.state == State::kOtherShim) &&
         (", " + found.owner + ",").find(", upload-shim,") != std::string::npos;
}

bool is_shim(const std::string& bytes) {
  return bytes.find(kMarker) != std::string::npos || bytes.find(wide_marker()) != std::string::npos;
}

Survey survey(const Gate& gate, const Dir& folder, const Shim& shim, const std::optional<Survey>& keepers) {
  const Names& files = names();
  Survey found;
  const Dir::Kind avrdude = folder.kind(files.avrdude);
  const Dir::Kind original = folder.kind(files.original);
  // Only as far as a shim could go: a larger file is none.
  const auto bytes = folder.read(files.avrdude, kLargestShim);
  const bool shim_there = bytes && is_shim(*bytes);
  const auto original_bytes = original != Dir::Kind::kNone ? folder.read(files.original, kLargestShim) : std::nullopt;
  // Only a mark of this user's or root's: another user's mark beside two
  // large files would have this run read them whole, each time it came.
  // Theirs is theirs to finish. One of this user's that a stopped run left
  // before its words were whole vouches for no copy, but is a leftover.
  const bool own_mark = folder.mine(files.copying);
  found.copying = own_mark && folder.read(files.copying, 256) == copying_mark();
  if (avrdude != Dir::Kind::kNone && original != Dir::Kind::kNone && linked(folder, files, avrdude, original)) {
    found.state = State::kLinked;
  } else if (original_bytes && is_shim(*original_bytes)) {
    found.state = State::kNoOriginal;
  } else if ((avrdude == Dir::Kind::kLink && !bytes) || (original == Dir::Kind::kLink && !original_bytes)) {
    found.state = State::kDangling;
    found.dangling = avrdude == Dir::Kind::kLink && !bytes ? files.avrdude : files.original;
    found.link = folder.link_target(found.dangling);
  } else if (avrdude == Dir::Kind::kNone) {
    found.state = original != Dir::Kind::kNone ? State::kMovedAside : State::kEmpty;
  } else if (original == Dir::Kind::kNone) {
    found.state = shim_there ? State::kBroken : State::kPlain;
  } else if (shim_there) {
    found.state = *bytes == shim.bytes ? State::kSetUp : State::kOtherShim;
    found.same_version =
        bytes->find(std::string(UPLOAD_SHIM_VERSION_MARK UPLOAD_SHIM_VERSION) + '\0') != std::string::npos;
    found.version = shim_version(*bytes);
  } else if (folder.same(files.avrdude, Dir::As::kItself, files.original, Dir::As::kItself) ||
             (found.copying && one_program_twice(folder, files, avrdude, original))) {
    // One file under both names (the link step's half state), or the copy
    // that the mark vouches for.
    found.state = State::kInterrupted;
  } else {
    found.state = State::kConflict;
  }
  found.uploader = present(folder, files.uploader);
  found.uploader_runs = found.uploader && folder.runnable(files.uploader);
  found.record = present(folder, files.record);
  for (const std::string* name : {&files.new_avrdude, &files.new_original, &files.new_uploader, &files.new_record})
    if (present(folder, *name)) found.leftovers.push_back(*name);
  if (own_mark && found.state != State::kInterrupted) found.leftovers.push_back(files.copying);
  // A lock of this user's that no run holds: a run was killed holding it.
  // (Root's locks are kept elsewhere.)
  if (!gate.as_root() && folder.mine(kLockFileName) && !folder.held(kLockFileName))
    found.leftovers.emplace_back(kLockFileName);
  if (found.state == State::kPlain && (found.record || !found.leftovers.empty())) found.state = State::kLeftBehind;
  if (keepers) {
    found.owner = keepers->owner;
    found.managed = keepers->managed;
    return found;
  }
  found.managed = managed_by(gate, folder.path());
  // (A folder reached through a link, as Debian's IDE tree links its tools
  // folder to /usr/bin, is the package's all the same.)
  if (avrdude != Dir::Kind::kNone) found.owner = gate.packages_owning(folder, files.avrdude);
  return found;
}

std::string managed_by(const Gate& gate, const fs::path& dir) {
#if defined(__APPLE__) || defined(UPLOAD_SHIM_SETUP_MACOS_PLACES)
  // Changing a file inside a signed application bundle breaks its
  // signature, and macOS then refuses to start the IDE.
  const std::string path = dir.lexically_normal().string();
  const size_t bundle = path.find(".app/Contents/");
  if (bundle != std::string::npos)
    return "it lies inside the application bundle " + escaped(path.substr(0, bundle + 4)) +
           ", whose signature a change would break; use the IDE's own AVRDUDE tool folder instead";
  // Homebrew keeps each version of a formula in its Cellar, linked from bin.
  const auto real = gate.file_path(dir / "avrdude");
  if (real.found() && real.value.string().find("/Cellar/") != std::string::npos)
    return "its avrdude is Homebrew's (" + shown(real.value) + "); there Homebrew is the way";
#elif !defined(_WIN32)
  (void)gate;
  // A snap's own tree is a read-only image, replaced whole by its updates.
  const std::string path = dir.lexically_normal().string();
  if (path.rfind("/snap/", 0) == 0)
    return "it lies inside a snap package, which is read-only; use the IDE's own AVRDUDE tool folder in ~/snap "
           "instead";
#else
  (void)gate;
  (void)dir;
#endif
  return {};
}
