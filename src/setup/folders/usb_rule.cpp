#include "usb_rule.h"

#ifdef __linux__
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "filesystem/dir.h"
#include "filesystem/gate.h"
#include "filesystem/platform.h"
#include "filesystem/shown.h"
#endif

#ifdef __linux__
namespace {

// Whether a rules file names the board's vendor and product on one line.
bool names_the_board(const Dir& dir, const std::string& name) {
  std::optional<std::string> rules;
  try {
    rules = dir.read(name);
  } catch (const fs::filesystem_error&) {
    return false;
  }
  if (!rules) return false;
  std::string text = *rules;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t line = 0; line < text.size();) {
    const size_t stop = std::min(text.find('\n', line), text.size());
    const std::string_view one(text.data() + line, stop - line);
    if (one.find("16d0") != std::string_view::npos && one.find("0753") != std::string_view::npos) return true;
    line = stop + 1;
  }
  return false;
}

}  // namespace
#endif

std::string missing_usb_rule(const Gate& gate) {
#ifdef __linux__
  // Where udev looks, below a root that the tests may move; never as root,
  // whose reads a user's setting must not lead.
  const auto moved = gate.as_root() ? std::nullopt : env_path("UPLOAD_SHIM_SETUP_UDEV_ROOT");
  const fs::path root = moved ? *moved : fs::path("/");
  // No udev running (a container): no rule is needed, nor could one help.
  if (!gate.folder_or_none(root / "run/udev")) return {};
  for (const char* dir : {"etc/udev/rules.d", "run/udev/rules.d", "lib/udev/rules.d", "usr/lib/udev/rules.d"}) {
    const auto rules_dir = gate.folder_or_none(root / dir);
    if (!rules_dir) continue;
    std::vector<std::string> rule_files;
    try {
      rules_dir->list([&](const std::string& name, Dir::Kind /*kind*/) {
        if (fs::path(name).extension() == ".rules") rule_files.push_back(name);
        return true;
      });
    } catch (const fs::filesystem_error&) {
      continue;
    }
    for (const std::string& name : rule_files)
      if (names_the_board(*rules_dir, name)) return {};
  }
  const std::string what = "The vellumbit board's USB rule is not in place, so only root can reach its bootloader; ";
  const fs::path beside = own_path().parent_path() / "60-upload-shim.rules";
  // Named only where it lies: a bare name would install whatever file of
  // that name lies where the line is pasted, and udev runs a rule as root.
  if (!Gate::read_beside_program(beside).found())
    return what + "put 60-upload-shim.rules from the download into /etc/udev/rules.d/, then plug the board in again";
  // -D: the rules folder may not be there yet.
  return what + "to put it there (then plug the board in again): " +
         command({"sudo", "install", "-D", "-m", "644", beside.u8string(), "/etc/udev/rules.d/60-upload-shim.rules"}) +
         " && " + command({"sudo", "udevadm", "control", "--reload-rules"});
#else
  (void)gate;
  return {};
#endif
}
