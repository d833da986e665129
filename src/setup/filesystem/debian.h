// What dpkg says of its files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A file that dpkg unpacked, and the packages that own it as dpkg lists
// them ("avrdude", or "upload-shim, avrdude" for a diverted file).
struct PackageFile {
  std::string packages;
  fs::path path;
};

// dpkg-query -S's answer read: one PackageFile a "packages: path" line, the
// lines that tell of diversions passed by.
std::vector<PackageFile> package_files(const std::string& answer);

// The Debian packages that own the file at this path; empty when none does
// or there is no dpkg (macOS, Windows).
std::string debian_owner(const fs::path& file);

// Every file dpkg unpacked under this name, in whatever folder: one look
// through dpkg's whole database (a tenth of a second or more), however
// many folders ask. Empty where there is no dpkg.
std::vector<PackageFile> debian_files_named(const std::string& name);

// Whether dpkg may own a file at this whole path: not where Debian's rules
// let no package put files (a home, /root, /tmp, /var/tmp, the run-time
// /run, the mount points /media and /mnt, the site's /srv), so that a
// user's own IDE folders are spared the look through dpkg's database.
bool dpkg_may_own(const fs::path& file);

// Whether, by /proc/self/mountinfo's text, the file system of the device
// (major, minor) is mounted in more than one place, or in part (a bind
// mount of a folder in it): then a package's folder may be reached by a
// path that dpkg does not know, where no package may put files.
bool mounted_twice(const std::string& mountinfo, unsigned major, unsigned minor);
