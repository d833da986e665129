// Text and paths as the user is shown them, and words as a shell takes
// them back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Text as the user is shown it on a terminal: control characters, Unicode's
// format and separator characters (U+202E, U+2028) and bytes that are no
// UTF-8 written as escapes (\n, \033, \342\200\256), as ls -b writes them,
// so that no name can rewrite what the terminal shows; a backslash doubled.
// On Windows, whose names hold no control characters, the text as it is.
std::string escaped(const std::string& text);

// A path as the user is shown it, escaped.
std::string shown(const fs::path& path);

// A word as the shell (on Windows, the Command Prompt) takes it back whole,
// quoted where it needs to be.
std::string shell_word(const std::string& word);

// A command for the user to type, from its words, each as shell_word gives
// it: every printed command is built here.
std::string command(const std::vector<std::string>& words);
