// What dpkg says of a file.
#pragma once

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// The Debian packages that own the file, as dpkg lists them ("avrdude", or
// "avrdude, upload-shim" for a diverted file); empty when none does or
// there is no dpkg (macOS, Windows).
std::string debian_owner(const fs::path& file);
