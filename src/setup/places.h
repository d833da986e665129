// Where IDEs keep the AVRDUDE they run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Every folder found that holds avrdude or avrdude_original, each once, in
// the order of the places looked at.
std::vector<fs::path> find_avrdude_folders();

// Why a folder is another program's to change, when it is: a signed
// application bundle, or a package manager's tree. Empty otherwise.
std::string managed_by(const fs::path& dir);
