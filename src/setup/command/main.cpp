// Puts the shim that lies beside this program in front of the AVRDUDE that
// IDEs run, and takes it out again.
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "call.h"
#include "filesystem/dir.h"
#include "filesystem/gate.h"
#include "filesystem/platform.h"
#include "filesystem/shown.h"
#include "filesystem/trust.h"
#include "folders/folder.h"
#include "folders/runnable.h"
#include "folders/states.h"
#include "folders/usb_rule.h"
#include "hints.h"
#include "places.h"
#include "remembered.h"

namespace {

const char* const kUsage =
    "usage: upload-shim-setup [status [FOLDER...]]\n"
    "       upload-shim-setup install [--uploader FILE] [FOLDER...]\n"
    "       upload-shim-setup uninstall [FOLDER...]\n"
    "       upload-shim-setup --help | --version\n";

const char* const kHelp =
    "Puts the upload shim in front of the AVRDUDE that IDEs run, so that they can\n"
    "upload to the vellumbit board too, and takes it out again.\n"
    "\n"
    "  status      lists every AVRDUDE folder found, or the folders named, and\n"
    "              what is in each (the default)\n"
    "  install     puts the shim in front of AVRDUDE in each folder named, or in\n"
    "              every folder found that is not set up or holds an older shim;\n"
    "              --uploader FILE also puts FILE there as the micronucleus uploader\n"
    "  uninstall   takes the shim out of each folder named, or of every folder\n"
    "              found that holds it, leaving the folder as it was before\n"
    "\n"
    "A folder set up by naming it is remembered, and the commands without a\n"
    "FOLDER take it in beside the folders found.\n"
    "\n"
    "It looks in the folders of the Arduino IDE 2.x and its command-line tool and\n"
    "of the Arduino IDE 1.x; a PlatformIO folder is taken when it is named. It\n"
    "installs the shim that lies beside it. It changes nothing in a folder it\n"
    "refuses, and exits with 1 when it refused any, with 2 when it was called\n"
    "wrongly.\n";

int usage_error(const std::string& what) {
  std::cerr << "upload-shim-setup: " << what << "\n" << kUsage;
  return 2;
}

// A folder opened to be looked at or changed, or why not. As root, only
// one that no other user can change: looked into as root, that user's links
// would lead root's reads and changes.
struct Opening {
  std::unique_ptr<Dir> dir;  // nothing where it was not opened
  std::string why_not;       // then why not, for the user
  bool as_root = false;      // it could be opened, but not as root
};

Opening open_folder(const Gate& gate, const Call& call, const fs::path& path) {
  auto reached = gate.folder(path);
  Opening opening;
  opening.dir = std::move(reached.value);
  if (reached.is == Reached<std::unique_ptr<Dir>>::Is::kUntrusted) {
    opening.as_root = true;
    opening.why_not = not_as_root(call, path, reached.untrusted, gate.owner(path, Dir::As::kFollowed));
  } else if (!reached.found()) {
    opening.why_not = unopenable(*reached.error);
  }
  return opening;
}

// A folder as the user is shown it: whole, without "." or ".." or a
// separator at its end.
fs::path normal(const fs::path& folder) {
  std::error_code error;
  fs::path whole = fs::absolute(folder, error);
  if (error) whole = folder;
  whole = whole.lexically_normal();
  if (whole.has_relative_path() && whole.filename().empty()) whole = whole.parent_path();
  return whole;
}

// What a command printed for the user to type needs of this run: this
// program by its absolute path (a name as it was typed would start
// whatever lies under that name where it is pasted), and sudo where the run
// was made through it.
void describe_run(const Gate& gate, Call& call, const fs::path& typed) {
  fs::path program = own_path();
  std::error_code error;
  if (program.empty() && !typed.empty()) program = fs::absolute(typed, error);
  if (!program.empty()) call.program = program.u8string();
  call.sudo = gate.as_root() && env_path("SUDO_USER").has_value();
  // Run by sudo as another user (an administrator's sudo -u NAME -H):
  // pasted by that administrator, each line must run as NAME again.
  if (!gate.as_root() && env_path("SUDO_USER").has_value()) call.sudo_as = own_user_name();
}

// What the call asks for; empty when it asks for the help or the version,
// which are written then, or is wrong, which is said then. exit_code says
// which.
std::optional<Call> parse(const std::vector<fs::path>& args, int& exit_code) {
  Call call;
  bool command_given = false;
  bool options = true;
  exit_code = 2;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i].u8string();
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      std::cout << kUsage << "\n" << kHelp;
      exit_code = 0;
      return std::nullopt;
    } else if (options && arg == "--version") {
      std::cout << "upload-shim-setup " << UPLOAD_SHIM_VERSION << "\n";
      exit_code = 0;
      return std::nullopt;
    } else if (options && (arg == "--uploader" || arg.rfind("--uploader=", 0) == 0)) {
      if (arg == "--uploader" && ++i == args.size()) {
        usage_error("--uploader needs a FILE");
        return std::nullopt;
      }
      call.uploader = arg == "--uploader" ? args[i] : fs::u8path(arg.substr(std::string("--uploader=").size()));
      if (call.uploader->empty()) {
        usage_error("--uploader needs a FILE");
        return std::nullopt;
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option '" + escaped(arg) + "'");
      return std::nullopt;
    } else if (!command_given) {
      command_given = true;
      if (arg == "status") {
        call.command = Command::kStatus;
      } else if (arg == "install") {
        call.command = Command::kInstall;
      } else if (arg == "uninstall") {
        call.command = Command::kUninstall;
      } else {
        usage_error("unknown command '" + escaped(arg) + "'");
        return std::nullopt;
      }
    } else {
      call.folders.push_back(normal(args[i]));
    }
  }
  if (call.uploader && call.command != Command::kInstall) {
    usage_error("--uploader goes with install");
    return std::nullopt;
  }
  return call;
}

// Where the shim lies: beside this program in a download or a package, or,
// where a build was installed, in libexec (as avrdude on PATH it would hide
// the system's AVRDUDE, with no avrdude_original beside it).
std::vector<fs::path> shim_places() {
  const fs::path here = own_path().parent_path();
  const std::string name = std::string("avrdude") + kExe;
  return {here / name, (here.parent_path() / "libexec" / "upload-shim" / name).lexically_normal()};
}

// The shim, and where it lies (where, where given).
std::optional<Shim> find_shim(fs::path* where = nullptr) {
  for (const fs::path& place : shim_places()) {
    const auto bytes = Gate::read_beside_program(place);
    if (!bytes.found() || !is_shim(bytes.value)) continue;
    if (where != nullptr) *where = place;
    return Shim{bytes.value};
  }
  return std::nullopt;
}

// The clone of the source this program was built in (build/PRESET/ in it),
// where the package can be built; none for a download or an installed
// program.
std::optional<fs::path> source_clone(const Gate& gate, const Call& call) {
  fs::path dir = fs::u8path(call.program).parent_path();
  for (int up = 0; up < 3 && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
    const auto text = gate.read(dir / "debian" / "control");
    if (text.found() && text.value.rfind("Source: upload-shim\n", 0) == 0) return dir;
  }
  return std::nullopt;
}

// The Debian package puts the shim at /usr/bin/avrdude, where no IDE folder
// is looked for: a bare status lists it too, so that what it lacks is said.
// (A Linux place: never on Windows.)
void add_packaged_shim(const Gate& gate, std::vector<fs::path>& folders) {
#ifdef _WIN32
  (void)gate;
  (void)folders;
#else
  const fs::path bin = "/usr/bin";
  if (std::find(folders.begin(), folders.end(), bin) != folders.end()) return;
  const auto bytes = gate.read(bin / "avrdude");
  if (bytes.found() && is_shim(bytes.value)) folders.push_back(bin);
#endif
}

// What a search passed by, told where the user reads what went wrong.
void tell(const Notes& notes) {
  for (const std::string& note : notes) std::cerr << "upload-shim-setup: " << note << "\n";
}

std::vector<fs::path> folders_found(const Gate& gate) {
  Notes notes;
  std::vector<fs::path> folders = find_avrdude_folders(gate, notes);
  tell(notes);
  return folders;
}

std::string debian_ide_told(const Gate& gate) {
  Notes notes;
  std::string ide = debian_ide(gate, notes);
  tell(notes);
  return ide;
}

// The listing of the folders and its hints, written to out.
int status(const Gate& gate, const Call& call, const std::vector<fs::path>& folders, const Shim& shim,
           std::ostream& out) {
  if (folders.empty()) {
    out << "No IDE folder with AVRDUDE found. Name the folder that holds the IDE's avrdude:\n  "
        << again(call, {"status", "FOLDER"}, {}) << "\n";
    out << debian_ide_hint(debian_ide_told(gate), source_clone(gate, call), "\n  ");
    return 0;
  }
  std::vector<Listed> listed;
  int exit_code = 0;
  for (const fs::path& dir : folders) {
    const Opening opening = open_folder(gate, call, dir);
    if (!opening.dir) {
      out << shown(dir) << ": " << (opening.as_root ? "not looked into as root: " : "") << opening.why_not << "\n";
      if (!opening.as_root && !call.folders.empty()) exit_code = 1;
      continue;
    }
    try {
      const Survey found = survey(gate, *opening.dir, shim);
      listed.push_back({dir, meaning(found, dir), found.uploader});
      out << shown(dir) << ": " << listed.back().meaning.listing << "\n";
    } catch (const fs::filesystem_error& error) {
      out << shown(dir) << ": " << unreadable(error) << "\n";
    } catch (const std::exception& error) {
      out << shown(dir) << ": " << escaped(error.what()) << "\n";
    }
  }
  out << status_hints(call, listed);
  const std::string rule = missing_usb_rule(gate);
  if (!rule.empty()) out << rule << "\n";
  return exit_code;
}

// What a bare command does with a folder found, from one look at it.
enum class Bare {
  kPasses,    // nothing to do there
  kActs,      // acts on it; one that cannot be read, or that root may not change, too, so that the user is told
  kPackaged,  // the Debian package's shim, which the package alone takes out
};

Bare bare_choice(const Gate& gate, const Call& call, const fs::path& dir, const Shim& shim) {
  try {
    const Opening opening = open_folder(gate, call, dir);
    if (!opening.dir) return Bare::kActs;
    const Survey found = survey(gate, *opening.dir, shim);
    if (call.command == Command::kUninstall && packaged_shim(found)) return Bare::kPackaged;
    const Meaning meant = meaning(found, dir);
    const bool acts = call.command == Command::kInstall ? meant.bare_install : meant.bare_uninstall;
    return acts ? Bare::kActs : Bare::kPasses;
  } catch (const std::exception&) {
    return Bare::kActs;
  }
}

// The record changed, or a line that says why it could not be.
void keep_record(const Record& record, const std::vector<fs::path>& add, const std::vector<fs::path>& drop,
                 int wait_s) {
  try {
    record.change(add, drop, wait_s);
  } catch (const std::exception& error) {
    std::cerr << "upload-shim-setup: cannot keep the record of the folders set up by name"
              << (record.file().empty() ? "" : " (" + shown(record.file()) + ")") << ": " << escaped(error.what())
              << (add.empty() ? "" : "; a bare status and uninstall will not find the folders named: name them")
              << "\n";
  }
}

// The folders remembered that a bare command takes in: each that is not
// among those found. One that is gone, or no longer set up, is said and
// dropped from the record.
std::vector<fs::path> remembered(const Gate& gate, const Record& record, const std::vector<fs::path>& found,
                                 const Shim& shim) {
  const std::string distrusted = record.distrusted();
  if (!distrusted.empty())
    std::cerr << "upload-shim-setup: not reading the record of the folders set up by name (" << shown(record.file())
              << "): " << distrusted << "; name the folders to act on them\n";
  const std::vector<fs::path> kept = record.folders();
  if (kept.empty()) return {};
  std::vector<Dir::Identity> ids;
  for (const fs::path& dir : found)
    if (const auto opened = gate.folder_or_none(dir)) ids.push_back(opened->identity());
  std::vector<fs::path> taken;
  std::vector<fs::path> dropped;
  for (const fs::path& dir : kept) {
    if (std::find(found.begin(), found.end(), dir) != found.end()) continue;
    auto reached = gate.folder(dir);
    if (reached.is == Reached<std::unique_ptr<Dir>>::Is::kMissing) {
      std::cout << shown(dir) << ": not there any more; no longer remembered\n";
      dropped.push_back(dir);
      continue;
    }
    if (const auto& opened = reached.value) {
      const auto id = opened->identity();
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
      ids.push_back(id);
      try {
        const State state = survey(gate, *opened, shim).state;
        if (state == State::kPlain || state == State::kEmpty) {
          std::cout << shown(dir) << ": no longer set up; no longer remembered\n";
          dropped.push_back(dir);
          continue;
        }
      } catch (const std::exception&) {
        // Its listing says what is wrong.
      }
    }
    taken.push_back(dir);
  }
  if (!dropped.empty()) keep_record(record, {}, dropped, kLockWaitS);
  return taken;
}

// The command done to one folder, through one opening of it.
Outcome act(const Gate& gate, const Call& call, const fs::path& path, const Shim& shim,
            const std::optional<Uploader>& uploader, int lock_wait_s, const std::function<void()>& before_change) {
  const Opening opening = open_folder(gate, call, path);
  if (!opening.dir)
    return {Outcome::kRefused,
            "not changing " + shown(path) + (opening.as_root ? " as root: " : ": ") + opening.why_not};
  try {
    return call.command == Command::kInstall ? install(gate, *opening.dir, shim, uploader, lock_wait_s, before_change)
                                             : uninstall(gate, *opening.dir, shim, lock_wait_s);
  } catch (const std::exception& error) {
    // Whatever went wrong in one folder, the others are still done.
    return Outcome{Outcome::kFailed, "could not finish " + shown(path) + ": " + escaped(error.what())};
  }
}

// Where root may put its own copy of an uploader: a name in root's home
// that nothing has yet.
fs::path free_copy_name(const Gate& gate) {
  fs::path home = home_of(0);
  if (home.empty()) home = "/root";
  const std::string name = program_file("micronucleus");
  for (int n = 1;; ++n) {
    fs::path copy = home / (n == 1 ? name : name + "-" + std::to_string(n));
    if (!gate.owner(copy) || n == 100) return copy;
  }
}

// The uploader's bytes, read before any folder is touched (as whoever runs
// this, who may read what a folder's owner cannot); empty after a line that
// says why it will not do.
std::optional<Uploader> read_uploader(const Gate& gate, const Call& call, const fs::path& file) {
  // As root, only a file that no other user can change: another's link or
  // script would have root copy what root alone may read, or run.
  const auto read = gate.read(file);
  if (read.is == Reached<std::string>::Is::kUntrusted) {
    std::cerr << "upload-shim-setup: not reading the uploader " << shown(file)
              << " as root: " << others_can_change(file, read.untrusted) << "; "
              << roots_copy_hint(call, file, read.untrusted, free_copy_name(gate)) << "\n";
    return std::nullopt;
  }
  if (!read.found()) {
    const std::error_code error = read.error->code();
    std::cerr << "upload-shim-setup: cannot read the uploader " << shown(file) << ": "
              << (error == std::errc::no_such_file_or_directory ? "it does not exist" : error.message()) << "\n";
    return std::nullopt;
  }
  const std::string& bytes = read.value;
  const std::string what = not_runnable_here(gate, bytes);
  if (!what.empty()) {
    // What it says may quote the file (its interpreter, its loader).
    std::cerr << "upload-shim-setup: the uploader " << shown(file) << " is not a program this machine can run: it is "
              << escaped(what) << "\n";
    return std::nullopt;
  }
  return Uploader{file, bytes};
}

// A double click: the window would close before a line could be read. The
// listing, what to type in a Command Prompt, and the window kept open.
int window(const Gate& gate, const fs::path& program) {
  const std::optional<Shim> shim = find_shim();
  Call call;
  describe_run(gate, call, program);
  // The listing's own hints fit the state: a window adds only where to
  // type them, when there is one.
  std::ostringstream listing;
  status(gate, call, folders_found(gate), shim ? *shim : Shim{}, listing);
  std::cout << listing.str() << window_ending(call, listing.str());
  std::cout.flush();
  std::cin.get();
  return 0;
}

// Says, as root, when the folders searched are not the ones the user
// means.
void say_whose_home(const Gate& gate) {
  // sudo keeps the user's HOME: what is found there is that user's.
  const auto home = env_path("HOME");
  const auto owner = home && gate.as_root() ? gate.owner(*home) : std::nullopt;
  const unsigned home_owner = owner.value_or(0);
  if (home_owner != 0) {
    const std::string name = user_name(home_owner);
    std::cerr << "upload-shim-setup: HOME is " << user_shown(home_owner) + "'s"
              << ", so it is not searched as root: run this as " << (name.empty() ? "that user" : escaped(name))
              << ", without sudo\n";
  }
  // sudo without -E gives root's own HOME, where the user's IDE folders
  // are not. A HOME of root's that the caller chose (a test's) is meant.
  const auto sudo_user = env_path("SUDO_USER");
  const fs::path roots_home = home_of(0);
  const bool in_roots_home =
      home && !roots_home.empty() && home->lexically_normal() / "" == roots_home.lexically_normal() / "";
  if (gate.as_root() && sudo_user && home_owner == 0 && in_roots_home)
    std::cerr << "upload-shim-setup: run by sudo, this looks in root's home, not " << shown(*sudo_user)
              << "'s: to set up " << shown(*sudo_user) << "'s IDE folders, run it without sudo\n";
}

// One wait for other runs in all, not one a folder: folders that other
// runs (or one who holds their locks) keep cannot stall this run for long.
class Deadline {
 public:
  explicit Deadline(int seconds) : at_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
  int seconds_left() const {
    const auto left = std::chrono::ceil<std::chrono::seconds>(at_ - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
  }

 private:
  std::chrono::steady_clock::time_point at_;
};

// The record kept through an install of folders named: each is remembered
// for the bare commands before anything in it changes, so that a run
// stopped anywhere leaves none changed that they cannot find; one refused
// after all is forgotten again, unless an earlier run remembered it. Where
// the record cannot be written then, it is tried once more at the end,
// which says why it cannot. A folder taken out is forgotten once it is.
class Keeping {
 public:
  Keeping(const Record& record, const Call& call)
      : record_(record),
        command_(call.command),
        ahead_(call.command == Command::kInstall && !call.folders.empty()),
        known_before_(ahead_ ? record.folders() : std::vector<fs::path>{}) {}

  // Before the first change in the folder.
  void ahead(const fs::path& dir, int wait_s) {
    if (!ahead_ || recorded(dir)) return;
    try {
      record_.change({dir}, {}, wait_s);
      recorded_.push_back(dir);
    } catch (const std::exception&) {
      // Said at the end, where the folder was changed.
    }
  }
  // Once the command is done with the folder. A folder an install failed
  // in holds what a bare uninstall finishes; one an uninstall failed in is
  // not forgotten yet.
  void after(const fs::path& dir, const Outcome& outcome) {
    const bool known = std::find(known_before_.begin(), known_before_.end(), dir) != known_before_.end();
    if (ahead_ && outcome.kind == Outcome::kRefused && recorded(dir) && !known) forget_.push_back(dir);
    if (ahead_ && outcome.kind != Outcome::kRefused && !recorded(dir)) remember_.push_back(dir);
    if (command_ == Command::kUninstall && outcome.done()) forget_.push_back(dir);
  }
  // What is left to write, written.
  void finish(int wait_s) const {
    if (!remember_.empty() || !forget_.empty()) keep_record(record_, remember_, forget_, wait_s);
  }

 private:
  bool recorded(const fs::path& dir) const {
    return std::find(recorded_.begin(), recorded_.end(), dir) != recorded_.end();
  }

  const Record& record_;
  Command command_;
  bool ahead_;  // an install of folders named
  std::vector<fs::path> known_before_;
  std::vector<fs::path> recorded_;
  std::vector<fs::path> remember_;
  std::vector<fs::path> forget_;
};

// What the command came to in the folders, for the run's last lines.
struct Tally {
  bool acted = false;    // a folder was acted on, or said to stay
  bool changed = false;  // a folder was changed
  bool undone = false;   // a folder was refused, or a change not finished
  bool said_unlocked = false;
  std::vector<fs::path> without_uploader;  // set up without the uploader
};

// What one folder came to, said. Refusals and failures name who speaks: in
// an IDE's log they stand among others.
void say(const fs::path& dir, const Outcome& outcome, Tally& tally) {
  if (outcome.unlocked && !tally.said_unlocked) {
    std::cerr << "upload-shim-setup: " << shown(dir)
              << " cannot be locked: its file system has no locks; went on without the lock\n";
    tally.said_unlocked = true;
  }
  if (outcome.done())
    std::cout << outcome.text << "\n";
  else
    std::cerr << "upload-shim-setup: " << outcome.text << "\n";
  tally.acted = true;
  tally.undone = tally.undone || !outcome.done();
  tally.changed = tally.changed || outcome.kind == Outcome::kChanged;
  if (outcome.done() && outcome.no_uploader) tally.without_uploader.push_back(dir);
}

// The run's last lines: what was found to do, how to undo it, what the
// board still needs; and its exit status.
int say_the_end(const Gate& gate, const Call& call, const std::vector<fs::path>& folders, const Tally& tally) {
  if (folders.empty()) {
    std::cerr << "upload-shim-setup: no IDE folder with AVRDUDE found; name the folder that holds the IDE's avrdude: "
              << again(call, {command_name(call.command), "FOLDER"}, {}) << "\n";
    const std::string hint = debian_ide_hint(debian_ide_told(gate), source_clone(gate, call), " ");
    if (!hint.empty()) std::cerr << "upload-shim-setup: " << hint;
    return 1;
  }
  const bool installing = call.command == Command::kInstall;
  if (!tally.acted)
    std::cout << (installing ? "No folder found needs the shim.\n"
                             : "No folder found holds the shim; nothing to undo.\n");
  if (tally.changed && installing) std::cout << "To undo this: " << again(call, {"uninstall"}, call.folders) << "\n";
  // Said once: the relay works without it, the board road does not.
  if (installing) std::cout << uploader_needed(call, tally.without_uploader);
  if (installing && tally.acted && (tally.changed || !tally.undone)) {
    const std::string rule = missing_usb_rule(gate);
    if (!rule.empty()) std::cout << rule << "\n";
  }
  return tally.undone ? 1 : 0;
}

// install or uninstall, in each folder named or each found that it acts on.
int change(const Gate& gate, const Call& call, const std::vector<fs::path>& folders, const Shim& shim,
           const std::optional<Uploader>& uploader, const Record& record) {
  const Deadline deadline(kLockWaitS);
  Keeping keeping(record, call);
  Tally tally;
  for (const fs::path& dir : folders) {
    const Bare bare = call.folders.empty() ? bare_choice(gate, call, dir, shim) : Bare::kActs;
    if (bare == Bare::kPackaged) {
      std::cout << shown(dir) << ": the Debian package's shim stays; to take it out: sudo apt-get remove upload-shim\n";
      tally.acted = true;
      continue;
    }
    if (bare == Bare::kPasses) continue;
    const Outcome outcome = act(gate, call, dir, shim, uploader, deadline.seconds_left(),
                                [&] { keeping.ahead(dir, deadline.seconds_left()); });
    say(dir, outcome, tally);
    keeping.after(dir, outcome);
  }
  keeping.finish(deadline.seconds_left());
  return say_the_end(gate, call, folders, tally);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  // Whom the run is for, decided once: every path is reached through it.
  const Gate gate(running_as_root());
  std::vector<fs::path> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  if (args.empty() && console_of_its_own()) return window(gate, argc > 0 ? fs::path(argv[0]) : fs::path());
  int exit_code = 2;
  auto call = parse(args, exit_code);
  if (!call) return exit_code;
  describe_run(gate, *call, argc > 0 ? fs::path(argv[0]) : fs::path());
  std::optional<Uploader> uploader;
  if (call->uploader && !(uploader = read_uploader(gate, *call, *call->uploader))) return 1;
  // Only install needs the shim; the others tell it by its marker alone.
  auto shim = find_shim(&call->shim);
  if (!shim && call->command == Command::kInstall) {
    std::cerr << "upload-shim-setup: the shim is not beside this program: " << shown(shim_places()[0]) << " (nor "
              << shown(shim_places()[1]) << ") is missing or is not the shim\n";
    return 1;
  }
  if (!shim) shim = Shim{};

  std::vector<fs::path> folders;
  for (const fs::path& folder : call->folders)
    for (const fs::path& inner : folders_in(gate, folder)) folders.push_back(inner);
  const bool named = !folders.empty();
  const Record record(gate);
  if (!named) {
    say_whose_home(gate);
    folders = folders_found(gate);
    for (const fs::path& dir : remembered(gate, record, folders, *shim)) folders.push_back(dir);
  }
  // Status lists the package's shim, and uninstall says how it goes.
  if (!named && call->command != Command::kInstall) add_packaged_shim(gate, folders);
  if (call->command == Command::kStatus) return status(gate, *call, folders, *shim, std::cout);
  return change(gate, *call, folders, *shim, uploader, record);
}
