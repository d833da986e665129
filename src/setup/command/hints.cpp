#include "hints.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "filesystem/shown.h"

std::vector<std::string> program_words(const Call& call) {
  std::vector<std::string> words;
  if (call.sudo) words.emplace_back("sudo");
  if (!call.sudo_as.empty()) words = {"sudo", "-u", call.sudo_as, "-H"};
  words.push_back(call.program);
  return words;
}

namespace {

std::vector<std::string> with(std::vector<std::string> words, std::initializer_list<std::string> more) {
  words.insert(words.end(), more);
  return words;
}

void add_folders(std::vector<std::string>& words, const std::vector<fs::path>& folders) {
  for (const fs::path& dir : folders) words.push_back(fs::absolute(dir).u8string());
}

// The words by which root runs a command as the user, as this run was made:
// through sudo, or as root without it (a system with no sudo) by runuser.
// None where the id has no account, which neither can run as.
std::vector<std::string> as_the_user(const Call& call, unsigned uid) {
  const std::string name = user_name(uid);
  if (name.empty()) return {};
  if (call.sudo) return {"sudo", "-u", name};
  return {"runuser", "-u", name, "--"};
}

// The same call, as the user runs it: the uploader too, and the folder
// named. Nothing where the id has no account.
std::optional<std::string> as_user(const Call& call, const Untrusted& untrusted, const fs::path& dir) {
  std::vector<std::string> words = as_the_user(call, untrusted.uid);
  if (words.empty()) return std::nullopt;
  words = with(words, {call.program, command_name(call.command)});
  if (call.uploader) words = with(words, {"--uploader", fs::absolute(*call.uploader).u8string()});
  add_folders(words, {dir});
  return command(words);
}

// The lines by which root runs the call as the user where that user cannot
// reach this program (and the shim beside it), or the uploader named: each
// copied into a new folder of that user's under /tmp, written by the
// user's own process (root writes nothing of that user's), then the call
// with the copies, each on a line of its own to be pasted in turn. Empty
// where the user can reach them all.
std::string copies_for(const Call& call, unsigned uid, const fs::path& dir) {
  const bool program = !user_may_reach(uid, fs::u8path(call.program), Access::kRun);
  const bool uploader = call.uploader && !user_may_reach(uid, *call.uploader, Access::kRead);
  if (!program && !uploader) return {};
  const std::vector<std::string> as = as_the_user(call, uid);
  const std::vector<std::string> sudo = call.sudo ? std::vector<std::string>{"sudo"} : std::vector<std::string>{};
  const std::string user = escaped(user_name(uid));
  // Each copy in the folder that the first line names in the shell, read
  // on its standard input (a pipe of root's, which the user's process may
  // read but not open anew).
  std::vector<std::string> copied;
  const auto copy = [&](const fs::path& from, const std::string& name) {
    copied.push_back("\"$copies\"/" + name);
    return "\n  " + command(with(sudo, {"cat", "--", fs::absolute(from).u8string()})) + " | " +
           command(with(as, {"tee"})) + " " + copied.back() + " >/dev/null";
  };
  std::string lines =
      user + " cannot reach " +
      (program && uploader ? shown(fs::u8path(call.program)) + " nor " + shown(fs::absolute(*call.uploader))
       : program           ? shown(fs::u8path(call.program))
                           : shown(fs::absolute(*call.uploader))) +
      "; to run this as that user with copies " + user + " can read, paste these lines in turn:";
  lines += "\n  copies=$(" + command(with(as, {"mktemp", "-d"})) + ")";
  const std::string program_name = fs::u8path(call.program).filename().u8string();
  if (program) lines += copy(fs::u8path(call.program), shell_word(program_name));
  if (program && call.command == Command::kInstall && !call.shim.empty())
    lines += copy(call.shim, shell_word(call.shim.filename().u8string()));
  if (uploader) lines += copy(*call.uploader, "micronucleus");
  lines += "\n  " + command(with(as, {"chmod", "755"}));
  for (const std::string& one : copied) lines += " " + one;
  std::string run =
      command(as) + " " + (program ? "\"$copies\"/" + shell_word(program_name) : shell_word(call.program));
  run += " " + shell_word(command_name(call.command));
  if (call.uploader)
    run += " --uploader " +
           (uploader ? std::string("\"$copies\"/micronucleus") : shell_word(fs::absolute(*call.uploader).u8string()));
  run += " " + shell_word(fs::absolute(dir).u8string());
  return lines + "\n  " + run;
}

// What root says of a folder whose owner's id has no account: a tarball
// unpacked by root keeps the ids it was packed with.
std::string no_account(const Untrusted& untrusted) {
  return "the id " + std::to_string(untrusted.uid) + " that owns it has no account here, so nobody can run this as " +
         "its owner: give it to an account first (chown -R NAME " + shown(untrusted.where) +
         "), then run this as that user";
}

}  // namespace

std::string again(const Call& call, std::initializer_list<std::string> command_words,
                  const std::vector<fs::path>& folders) {
  std::vector<std::string> words = with(program_words(call), command_words);
  if (!call.folders.empty()) add_folders(words, folders);
  return command(words);
}

std::string roots_copy_hint(const Call& call, const fs::path& file, const Untrusted& untrusted, const fs::path& copy) {
  std::string lines = "copy it where only root can change it, and name that copy";
  // Read as the user who could change the way: what the file's links lead
  // to, that user may read, and nothing more.
  const std::vector<std::string> as = as_the_user(call, untrusted.uid);
  if (untrusted.by != Untrusted::By::kUser || as.empty()) return lines;
  const std::vector<std::string> sudo = call.sudo ? std::vector<std::string>{"sudo"} : std::vector<std::string>{};
  lines += ":\n  " + command(with(as, {"cat", "--", fs::absolute(file).u8string()})) + " | " +
           command(with(sudo, {"install", "-m", "755", "/dev/stdin", copy.u8string()}));
  return lines + "\n  " + again(call, {"install", "--uploader", copy.u8string()}, call.folders);
}

namespace {

// A folder of the system's own (/tmp, /var/local, /usr/local, /srv...),
// whose modes others rely on: never one to tell root to chmod.
bool system_folder(const fs::path& path) {
  static const char* const kSystem[] = {"/",        "/tmp", "/var/tmp",  "/var/local", "/usr/local", "/opt",
                                        "/srv",     "/var", "/usr",      "/home",      "/mnt",       "/media",
                                        "/dev/shm", "/run", "/run/lock", "/var/lock"};
  const fs::path whole = fs::absolute(path).lexically_normal();
  return std::any_of(std::begin(kSystem), std::end(kSystem), [&](const char* one) { return whole == one; });
}

}  // namespace

std::string not_as_root(const Call& call, const fs::path& dir, const Untrusted& untrusted,
                        std::optional<unsigned> folder_owner) {
  const bool itself = untrusted.where == dir && untrusted.is != Untrusted::Is::kLink;
  const std::string why = others_can_change(dir, untrusted);
  if (untrusted.by != Untrusted::By::kUser && system_folder(untrusted.where))
    return why +
           ", as a system folder is; move the folder where only root can change the way to it, then run this again";
  if (untrusted.by != Untrusted::By::kUser)
    return why + "; make it root's alone (" +
           command(with(call.sudo ? std::vector<std::string>{"sudo"} : std::vector<std::string>{},
                        {"chmod", "go-w", fs::absolute(untrusted.where).u8string()})) +
           "), then run this again";
  // Whoever may change the folder runs it: its owner, who is not always the
  // user on the way (a folder of alice's inside bob's). A folder of root's
  // under another user's name is for no user to run.
  const std::string move = "move the folder where only root can change the way to it";
  const std::string swap = why + ", so that user could swap the folder for another while root changes it; ";
  const unsigned owner = itself ? untrusted.uid : folder_owner.value_or(untrusted.uid);
  if (owner == 0) return swap + move;
  const bool same = owner == untrusted.uid;
  const Untrusted owners = same ? untrusted : Untrusted{dir, Untrusted::By::kUser, Untrusted::Is::kOther, owner};
  const std::string lead = itself ? why + "; " : swap + (same ? "" : "the folder is " + user_shown(owner) + "'s: ");
  const auto run_as = as_user(call, owners, dir);
  if (!run_as) return lead + no_account(owners);
  const std::string whose = same ? "that user" : user_shown(owner);
  if (!user_may_reach(owner, dir, Access::kChange))
    return lead + user_shown(owner) + " cannot reach it to change it, so a line run as " + whose +
           " would fail: move it where " + user_shown(owner) + " can, then run this as " + whose;
  const std::string copies = copies_for(call, owner, dir);
  if (!copies.empty()) return lead + copies;
  if (itself) return lead + "run it as that user: " + *run_as;
  return lead + "run it as " + whose + " (" + *run_as + "), or " + move;
}

std::string debian_ide_hint(const std::string& ide, const std::optional<fs::path>& source, const char* separator) {
  if (ide.empty()) return {};
  const std::string what = "Debian's Arduino IDE (package " + escaped(ide) +
                           ") runs Debian's own AVRDUDE, which the Debian package upload-shim sets up; ";
  if (!source) return what + "build it from a clone of the source and install it, as its README says\n";
  // The package's file lands beside the clone: its name is the shell's to find.
  return what + "build it from the source and install it:" + separator + command({"cd", source->u8string()}) +
         " && sudo apt-get build-dep ./ && dpkg-buildpackage -us -uc -b && sudo apt-get install ../upload-shim_*.deb\n";
}

std::string set_up_count(const std::vector<Listed>& listed) {
  size_t set_up = 0;
  size_t not_set_up = 0;
  for (const Listed& one : listed) {
    if (one.meaning.install == Install::kAlready) ++set_up;
    if (one.meaning.install == Install::kSetsUp) ++not_set_up;  // AVRDUDE there runs alone
  }
  if (set_up + not_set_up == 0) return {};
  std::string line = "Set up: " + std::to_string(set_up) + " of " + std::to_string(set_up + not_set_up) +
                     (set_up + not_set_up == 1 ? " folder" : " folders");
  if (not_set_up == 0) return line + ".\n";
  // What the user meets there, from AVRDUDE itself, and how it comes about.
  const char* through =
      set_up == 0 ? (not_set_up == 1 ? "it" : "them") : (not_set_up == 1 ? "the other" : "the others");
  return line + "; through " + through +
         ", a vellumbit upload reaches AVRDUDE itself, which answers that it cannot find programmer id vellumbit "
         "(an IDE update brings a new AVRDUDE folder like that).\n";
}

std::string status_hints(const Call& call, const std::vector<Listed>& listed) {
  std::vector<fs::path> to_set_up;
  bool uploader_missing = false;
  // Each kind of undoing, in the order first met, with its folders.
  std::vector<std::pair<std::string, std::vector<fs::path>>> to_undo;
  std::string advice;
  std::vector<fs::path> without_uploader;  // set up, and the board road lacks its uploader
  for (const Listed& one : listed) {
    const Meaning& meant = one.meaning;
    if (meant.install == Install::kAlready && !one.uploader) without_uploader.push_back(one.dir);
    if (meant.install_hint) {
      to_set_up.push_back(one.dir);
      uploader_missing = uploader_missing || !one.uploader;
    }
    if (meant.uninstall_hint != nullptr) {
      auto kind = to_undo.begin();
      while (kind != to_undo.end() && kind->first != meant.uninstall_hint) ++kind;
      if (kind == to_undo.end()) kind = to_undo.insert(kind, {meant.uninstall_hint, {}});
      kind->second.push_back(one.dir);
    }
    if (!meant.advice.empty()) advice += meant.advice + "\n";
  }
  std::string lines = set_up_count(listed);
  if (!to_set_up.empty())
    lines += "To put the shim in front of AVRDUDE: " +
             (uploader_missing ? again(call, {"install", "--uploader", "FILE"}, to_set_up)
                               : again(call, {"install"}, to_set_up)) +
             "\n";
  for (const auto& [hint, folders] : to_undo) lines += hint + ": " + again(call, {"uninstall"}, folders) + "\n";
  return lines + uploader_needed(call, without_uploader) + advice;
}

std::string uploader_needed(const Call& call, const std::vector<fs::path>& without_uploader) {
  if (without_uploader.empty()) return {};
  std::vector<std::string> words = with(program_words(call), {"install", "--uploader", "FILE"});
  add_folders(words, without_uploader);
  const std::string line = command(words);
  return std::string("The vellumbit board needs the micronucleus uploader beside the shim, and ") +
         (without_uploader.size() == 1 ? "that folder has" : "those folders have") + " none; to put it there:\n  " +
         line + "\n";
}

std::string window_ending(const Call& call, const std::string& listing) {
  std::string ending;
  if (listing.find(command(program_words(call)) + " ") != std::string::npos)
    ending = "\nTo run a command shown above, open a Command Prompt and type it there.\n";
  return ending + "\nPress Enter to close this window.\n";
}
