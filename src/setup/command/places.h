// Where IDEs keep the AVRDUDE they run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/gate.h"

namespace fs = std::filesystem;

// The lines a user is told of what a search passed by, and why, for main
// to show.
using Notes = std::vector<std::string>;

// Every folder found that holds avrdude or avrdude_original, each once, in
// the order of the places looked at.
std::vector<fs::path> find_avrdude_folders(const Gate& gate, Notes& notes);

// The folders a folder named stands for: itself where it holds AVRDUDE, or
// is no folder to look into; else the AVRDUDE folders of the IDE whose
// installation or data folder it is (an IDE 1.x's hardware/tools/avr/bin),
// where it is one; else itself, for its refusal to say why.
std::vector<fs::path> folders_in(const Gate& gate, const fs::path& named);

// directories.data of the IDE's command-line tool's configuration text,
// read as YAML reads that key: comments, blank lines, CR LF line ends, a
// tab after the colon, quoted or plain; empty where it has none.
std::string data_directory(const std::string& yaml);

// The Debian package that the `arduino` on PATH belongs to, when it does:
// Debian's IDE runs Debian's own AVRDUDE, which only a package may change.
// Empty otherwise.
std::string debian_ide(const Gate& gate, Notes& notes);
