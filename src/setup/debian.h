// What dpkg says of a file.
#pragma once

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// The Debian packages that own the file, as dpkg lists them ("avrdude", or
// "avrdude, upload-shim" for a diverted file); empty when none does or
// there is no dpkg (macOS, Windows).
std::string debian_owner(const fs::path& file);

// Whether dpkg may own a file at this whole path: not where Debian's rules
// let no package put files (a home, /root, /tmp, /var/tmp, the run-time
// /run, the mount points /media and /mnt, the site's /srv). Asking dpkg is
// a look through its whole database, a tenth of a second or more, for each
// folder: a user's own IDE folders are spared it.
bool dpkg_may_own(const fs::path& file);
