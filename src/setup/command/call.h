// The command line as main parsed it: what the run does, and what a
// command printed for the user to type again needs of the run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// What a run does.
enum class Command { kStatus, kInstall, kUninstall };

// The command as it is typed.
inline const char* command_name(Command command) {
  switch (command) {
    case Command::kInstall:
      return "install";
    case Command::kUninstall:
      return "uninstall";
    case Command::kStatus:
      break;
  }
  return "status";
}

// The command line as it was given, and what a command printed for the
// user to type again needs of the run.
struct Call {
  std::string program = "upload-shim-setup";  // this program, by its absolute path
  fs::path shim;                              // the shim it installs, where it lies beside it
  bool sudo = false;                          // run by sudo as root: so are the commands it prints
  std::string sudo_as;                        // run by sudo as this other user (sudo -u NAME): likewise
  Command command = Command::kStatus;
  std::optional<fs::path> uploader;
  std::vector<fs::path> folders;
};
