#include "usb_rule.h"

#ifdef __linux__
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "dir.h"
#include "platform.h"
#include "shown.h"
#endif

std::string missing_usb_rule() {
#ifdef __linux__
  // Where udev looks, below a root that the tests may move; never as root,
  // whose reads a user's setting must not lead.
  const auto moved = geteuid() == 0 ? std::nullopt : env_path("UPLOAD_SHIM_SETUP_UDEV_ROOT");
  const fs::path root = moved ? *moved : fs::path("/");
  std::error_code error;
  // No udev running (a container): no rule is needed, nor could one help.
  if (!fs::is_directory(root / "run/udev", error)) return {};
  for (const char* dir : {"etc/udev/rules.d", "run/udev/rules.d", "lib/udev/rules.d", "usr/lib/udev/rules.d"}) {
    for (fs::directory_iterator it(root / dir, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() != ".rules") continue;
      std::optional<std::string> rules;
      try {
        rules = read_regular_file(it->path());
      } catch (const fs::filesystem_error&) {
        continue;
      }
      if (!rules) continue;
      std::string text = *rules;
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The board's vendor and product on one line.
      for (size_t line = 0; line < text.size();) {
        const size_t stop = std::min(text.find('\n', line), text.size());
        const std::string_view one(text.data() + line, stop - line);
        if (one.find("16d0") != std::string_view::npos && one.find("0753") != std::string_view::npos) return {};
        line = stop + 1;
      }
    }
  }
  const std::string what = "The vellumbit board's USB rule is not in place, so only root can reach its bootloader; ";
  const fs::path beside = own_path().parent_path() / "60-upload-shim.rules";
  // Named only where it lies: a bare name would install whatever file of
  // that name lies where the line is pasted, and udev runs a rule as root.
  if (!fs::is_regular_file(beside, error))
    return what + "put 60-upload-shim.rules from the download into /etc/udev/rules.d/, then plug the board in again";
  // -D: the rules folder may not be there yet.
  return what + "to put it there (then plug the board in again): " +
         command({"sudo", "install", "-D", "-m", "644", beside.u8string(), "/etc/udev/rules.d/60-upload-shim.rules"}) +
         " && " + command({"sudo", "udevadm", "control", "--reload-rules"});
#else
  return {};
#endif
}
