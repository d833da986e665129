/*
 * Builds the text that tells a user which command to run next, as strings only: nothing here runs
 * a command or prints. Programs, paths and user names placed in a command line go through
 * shell_word so that it can be pasted, while names in prose are escaped for the terminal. The
 * status hints share one builder for the repeated call, and the refusal for root joins the owner's
 * name with a sudo line for that user.
 */
#include "hints.h"

#include "places.h"
#include "shown.h"

std::string again(const Call& call, const std::string& command, const std::vector<fs::path>& folders) {
  std::string line = shell_word(call.program) + " " + command;
  // When the call named no folders, the line leaves them out too, whatever the list passed in
  // holds.
  for (const fs::path& dir : call.folders.empty() ? call.folders : folders) line += " " + shell_word(dir.u8string());
  return line;
}

namespace {

// The same call, as a user runs it through sudo: the uploader too, and the
// folder named.
std::string as_user(const Call& call, const Untrusted& untrusted, const fs::path& dir) {
  const std::string name = user_name(untrusted.uid);
  // A uid without a name becomes '#1000', quoted because a bare # at the start of a word begins a
  // shell comment.
  std::string line = "sudo -u " + (name.empty() ? "'#" + std::to_string(untrusted.uid) + "'" : shell_word(name)) + " " +
                     shell_word(call.program) + " " + call.command;
  // Made absolute now, so that the line means the same file when pasted in another folder.
  if (call.uploader) line += " --uploader " + shell_word(fs::absolute(*call.uploader).u8string());
  return line + " " + shell_word(dir.u8string());
}

}  // namespace

std::string whose(const Untrusted& untrusted) {
  const std::string name = user_name(untrusted.uid);
  return name.empty() ? "user " + std::to_string(untrusted.uid) + "'s" : escaped(name) + "'s";
}

std::string not_as_root(const Call& call, const fs::path& dir, const Untrusted& untrusted) {
  // A link at the folder's own path counts as on the way to it, not as the folder itself.
  const bool itself = untrusted.where == dir && !untrusted.link;
  const std::string what = itself ? "it" : shown(untrusted.where) + " on the way to it";
  if (!untrusted.user)
    return what + " may be written to by users other than root; make it root's alone (chmod go-w " +
           shell_word(untrusted.where.u8string()) + "), then run this again";
  if (itself) return "it is " + whose(untrusted) + "; run it as that user: " + as_user(call, untrusted, dir);
  return what + " is " + whose(untrusted) + ", so that user could swap the folder for another while root changes it; " +
         "run it as that user (" + as_user(call, untrusted, dir) +
         "), or move the folder where only root can change the way to it";
}

std::string debian_ide_hint(const char* separator) {
  const std::string ide = debian_ide();
  if (ide.empty()) return {};
  return "Debian's Arduino IDE (package " + escaped(ide) +
         ") runs Debian's own AVRDUDE, which the Debian package upload-shim sets up; build it from the source and "
         "install it:" +
         separator +
         "sudo apt-get build-dep ./ && dpkg-buildpackage -us -uc -b && sudo apt-get install ../upload-shim_*.deb\n";
}

std::string status_hints(const Call& call, const std::vector<Listed>& listed) {
  std::vector<fs::path> to_set_up;
  bool uploader_missing = false;
  // Each kind of undoing, in the order first met, with its folders.
  std::vector<std::pair<std::string, std::vector<fs::path>>> to_undo;
  std::string advice;
  for (const Listed& one : listed) {
    const Meaning& m = one.meaning;
    if (m.install_hint) {
      to_set_up.push_back(one.dir);
      // One folder without an uploader is enough to put --uploader FILE on the single install line
      // that covers them all.
      uploader_missing = uploader_missing || !one.uploader;
    }
    if (m.uninstall_hint != nullptr) {
      // A linear search keeps the order first met: hints A, B, A for folders 1, 2, 3 give A with 1
      // and 3, then B with 2. The hints are compared as text, not as pointers.
      auto kind = to_undo.begin();
      while (kind != to_undo.end() && kind->first != m.uninstall_hint) ++kind;
      if (kind == to_undo.end()) kind = to_undo.insert(kind, {m.uninstall_hint, {}});
      kind->second.push_back(one.dir);
    }
    if (!m.advice.empty()) advice += m.advice + "\n";
  }
  std::string lines;
  if (!to_set_up.empty())
    lines += "To put the shim in front of AVRDUDE: " +
             again(call, uploader_missing ? "install --uploader FILE" : "install", to_set_up) + "\n";
  for (const auto& [hint, folders] : to_undo) lines += hint + ": " + again(call, "uninstall", folders) + "\n";
  return lines + advice;
}

std::string uploader_needed(const Call& call, const std::vector<fs::path>& without_uploader) {
  if (without_uploader.empty()) return {};
  std::string line = shell_word(call.program) + " install --uploader FILE";
  // Unlike again(), this names the folders even when the call named none, since only these lack
  // the uploader.
  for (const fs::path& dir : without_uploader) line += " " + shell_word(dir.u8string());
  return std::string("The vellumbit board needs the micronucleus uploader beside the shim, and ") +
         (without_uploader.size() == 1 ? "that folder has" : "those folders have") + " none; to put it there:\n  " +
         line + "\n";
}

std::string window_ending(const Call& call, const std::string& listing) {
  std::string ending;
  // The program is quoted just as the hints quote it, and the blank after it marks a command with
  // arguments; a listing without one gets only the closing prompt.
  if (listing.find(shell_word(call.program) + " ") != std::string::npos)
    ending = "\nTo run a command shown above, open a Command Prompt and type it there.\n";
  return ending + "\nPress Enter to close this window.\n";
}
