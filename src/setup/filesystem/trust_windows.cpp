// Windows has no root: an elevated run is the same person, so every folder
// is opened as it is named.

#include "trust.h"

bool running_as_root() { return false; }

std::string own_user_name() { return {}; }

std::string others_can_change(const fs::path& /*path*/, const Untrusted& /*untrusted*/,
                              const std::string& /*trusted*/) {
  return {};
}

std::optional<unsigned> owner_of(const fs::path& /*path*/, Dir::As /*as*/) { return std::nullopt; }

std::optional<Untrusted> another_users_link(const fs::path& /*path*/) { return std::nullopt; }

std::string others_link(const fs::path& /*path*/, const Untrusted& /*link*/) { return {}; }

std::string user_name(unsigned /*uid*/) { return {}; }

std::string user_shown(unsigned uid) { return "user " + std::to_string(uid); }

bool user_may_reach(unsigned /*uid*/, const fs::path& /*file*/, Access /*access*/) { return true; }

fs::path home_of(unsigned /*uid*/) { return {}; }
