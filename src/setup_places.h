// Where IDEs keep the AVRDUDE they run.
#pragma once

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

// Every folder found that holds avrdude or avrdude_original, each once, in
// the order of the places looked at.
std::vector<fs::path> find_avrdude_folders();
