/*
 * Reaches folders and files for the setup program and reports the outcome as a Reached value,
 * where a filesystem_error becomes a state to test. The reaching functions pass a lambda to
 * answer, which sorts its result into found, untrusted, missing or failed. On POSIX, as_root_
 * sends them through the checked openers, which fill in Untrusted when they refuse. A second part
 * finds the packages that own a file: by path alone, or by folder and name, where folders are
 * matched by identity and the search for each name is kept for later calls.
 */
#include "gate.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "debian.h"

namespace {

// The answer of a reach that gives nothing where nothing is there, or
// untrusted filled in where root may not take it; what it throws is the
// system's word.
template <typename T, typename Reach>
Reached<T> answer(const fs::path& path, Reach reach) {
  Reached<T> reached;
  try {
    // The lambda fills reached.untrusted in place. A value wins over it; with no value, a
    // filled-in where tells a refusal from a name that is not there.
    auto got = reach(reached.untrusted);
    if (got) {
      reached.is = Reached<T>::Is::kFound;
      reached.value = std::move(*got);
    } else if (!reached.untrusted.where.empty()) {
      reached.is = Reached<T>::Is::kUntrusted;
    } else {
      reached.error.emplace("cannot read", path, std::make_error_code(std::errc::no_such_file_or_directory));
    }
  } catch (const fs::filesystem_error& error) {
    // A path that runs through a plain file, such as /a/file/b, counts as missing too. Anything
    // else, a denied permission for one, is kFailed. Exceptions of other types pass through.
    const bool missing =
        error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory;
    reached.is = missing ? Reached<T>::Is::kMissing : Reached<T>::Is::kFailed;
    reached.error = error;
  }
  return reached;
}

}  // namespace

Reached<std::unique_ptr<Dir>> Gate::folder(const fs::path& path) const {
  return answer<std::unique_ptr<Dir>>(path, [&](Untrusted& untrusted) {
    std::optional<std::unique_ptr<Dir>> opened;
#ifndef _WIN32
    if (as_root_) {
      const int fd = open_safe_folder(path, untrusted);
      // A negative fd leaves opened empty, and answer then reads the reason from untrusted.
      if (fd >= 0) opened = std::make_unique<Dir>(path, fd, Dir::For::kRoot);
      return opened;
    }
#endif
    (void)untrusted;
    // What the constructor throws for a missing path or a plain file is caught by answer.
    opened = std::make_unique<Dir>(path);
    return opened;
  });
}

Reached<std::unique_ptr<Dir>> Gate::own_folder(const fs::path& path) const {
#ifdef _WIN32
  return folder(path);
#else
  return answer<std::unique_ptr<Dir>>(path, [&](Untrusted& untrusted) {
    std::optional<std::unique_ptr<Dir>> opened;
    // Unlike folder, this takes the checked way for an ordinary user as well; as_root_ only
    // chooses how the Dir behaves.
    const int fd = open_safe_folder(path, untrusted);
    if (fd >= 0) opened = std::make_unique<Dir>(path, fd, as_root_ ? Dir::For::kRoot : Dir::For::kUser);
    return opened;
  });
#endif
}

Reached<std::string> Gate::read_own(const fs::path& path) const {
#ifdef _WIN32
  return read(path);
#else
  return answer<std::string>(path, [&](Untrusted& untrusted) { return read_safe_file(path, untrusted); });
#endif
}

// Drops the reason: missing, untrusted and failed all give a null pointer.
std::unique_ptr<Dir> Gate::folder_or_none(const fs::path& path) const { return std::move(folder(path).value); }

Reached<std::string> Gate::read(const fs::path& path) const {
  return answer<std::string>(path, [&](Untrusted& untrusted) {
#ifndef _WIN32
    if (as_root_) return read_safe_file(path, untrusted);
#endif
    (void)untrusted;
    return read_regular_file(path);
  });
}

Reached<std::string> Gate::read_beside_program(const fs::path& path) {
  return answer<std::string>(path, [&](Untrusted& /*untrusted*/) { return read_regular_file(path); });
}

Reached<fs::path> Gate::file_path(const fs::path& path) const {
  return answer<fs::path>(path, [&](Untrusted& untrusted) -> std::optional<fs::path> {
#ifdef _WIN32
    (void)untrusted;
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    // A path that cannot be resolved and one that is no regular file both end as "no such file".
    if (error || !fs::is_regular_file(real, error)) return std::nullopt;
    return real;
#else
    if (as_root_) return safe_file_path(path, untrusted);
    const fs::path real = without_others_links(path, untrusted);
    // Empty means refused if untrusted was filled in, and not there otherwise; answer tells them
    // apart.
    if (real.empty()) return std::nullopt;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return real;
#endif
  });
}

bool Gate::may_run(const std::string& program) const {
#ifdef _WIN32
  (void)program;
  return true;
#else
  // access checks against the real user id, not the effective one.
  return access(program.c_str(), X_OK) == 0;
#endif
}

std::optional<unsigned> Gate::owner(const fs::path& path, Dir::As as) const { return owner_of(path, as); }

// The :: is needed: without it the name would find this method, which would call itself without
// end.
std::optional<Untrusted> Gate::another_users_link(const fs::path& path) const { return ::another_users_link(path); }

std::string Gate::packages_owning(const fs::path& file) const {
  return dpkg_may_own(file) ? debian_owner(file) : std::string();
}

namespace {

// What Dir::identity says of the folder at the path, links followed;
// nothing where it cannot be looked at.
std::optional<Dir::Identity> folder_identity(const fs::path& path) {
#ifdef _WIN32
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return std::nullopt;
  return Dir::Identity{0, real.native()};
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // An inode number is unique only within its file system, so the device goes with it.
  return Dir::Identity{static_cast<uintmax_t>(st.st_dev), std::to_string(st.st_ino)};
#endif
}

// Whether dpkg may have put files in the folder: it is root's, as dpkg
// makes the folders it unpacks into, and lies where a package may put
// files, or is reached by a path that dpkg cannot know (through a link, or
// a second mount of its file system). Elsewhere, dpkg's database is not
// looked through.
bool dpkg_may_have(const Dir& folder) {
#ifdef __linux__
  struct stat st {};
  // Asks the open descriptor and not the path, so the answer is about the folder held even if the
  // path now leads elsewhere.
  if (fstat(folder.fd(), &st) != 0 || st.st_uid != 0) return false;
  if (dpkg_may_own(folder.path()) || dpkg_may_own(folder.real_path())) return true;
  // Read once for the whole run; later mounts are not seen.
  static const Reached<std::string> mountinfo = answer<std::string>(
      "/proc/self/mountinfo", [](Untrusted& /*untrusted*/) { return read_regular_file("/proc/self/mountinfo"); });
  // An unreadable mount list counts as a yes, so the database is searched needlessly rather than
  // an owner missed.
  return !mountinfo.found() || mounted_twice(mountinfo.value, major(st.st_dev), minor(st.st_dev));
#else
  (void)folder;
  return false;
#endif
}

}  // namespace

const std::vector<Gate::PackageFolder>& Gate::package_folders(const std::string& name) const {
  const auto known = package_folders_.find(name);
  // An empty list is kept as well, so a name without packages is searched for once.
  if (known != package_folders_.end()) return known->second;
  std::vector<PackageFolder>& folders = package_folders_[name];
  for (const PackageFile& file : debian_files_named(name)) {
    // Takes only files whose last part is exactly the name, and drops those whose folder cannot be
    // looked at.
    const auto where = file.path.filename() == name ? folder_identity(file.path.parent_path()) : std::nullopt;
    if (where) folders.push_back({*where, file.packages});
  }
  return folders;
}

std::string Gate::packages_owning(const Dir& folder, const std::string& name) const {
  if (!dpkg_may_have(folder)) return {};
  const Dir::Identity here = folder.identity();
  // Identities are compared because paths may differ: if /bin links to /usr/bin, a file recorded
  // under /bin has the same device and inode for its folder, and matches. The first match is
  // returned.
  for (const PackageFolder& known : package_folders(name))
    if (known.folder == here) return known.packages;
  return {};
}
