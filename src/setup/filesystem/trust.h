// Whom a path is for: the accounts, what their modes let them reach, and
// why root leaves a path alone (what root's walk found, safe_walk.h). A
// user's folder is for that user to set up, and root is told so. On
// Windows an elevated run is the same person, and none of this applies.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dir.h"
#include "safe_walk.h"

namespace fs = std::filesystem;

// Whether this program has root's rights: never on Windows.
bool running_as_root();

// The name of the account this program runs as; empty where it has none
// (or on Windows, where no command shown names one).
std::string own_user_name();

// Why a run leaves a path alone, for the user: "it is alice's",
// "/home/alice on the way to it is alice's", "it may be written to by users
// other than root" (trusted: those whose the path may be, "bob and root"
// for what bob's run keeps) and the like.
std::string others_can_change(const fs::path& path, const Untrusted& untrusted, const std::string& trusted = "root");

// Who owns a path (a link at its end itself, or followed); nothing when it
// cannot be looked at.
std::optional<unsigned> owner_of(const fs::path& path, Dir::As as = Dir::As::kItself);

// The first symbolic link on the way to a path (the path's own last name
// included) that is another user's than this one's or root's: that user
// alone chose where it leads, and may aim it anew. Nothing where there is
// none, where the way cannot be made out, and on Windows.
std::optional<Untrusted> another_users_link(const fs::path& path);
#ifndef _WIN32
// The path with its links followed, as without_links gives it, but for
// such a link on the way: then empty, with link filled in. Throws as
// without_links does.
fs::path without_others_links(const fs::path& path, Untrusted& link);
#endif

// Why a run does not follow such a link, for the user: "it is a symbolic
// link of alice's, who may aim it anywhere", or "/srv/x on the way to it
// is ...".
std::string others_link(const fs::path& path, const Untrusted& link);
// The name of the user with this id as the system lists it; empty when it
// is not listed.
std::string user_name(unsigned uid);

// The user as a line shows them: the listed name, escaped, or "user ID"
// where the system lists none.
std::string user_shown(unsigned uid);

#ifndef _WIN32
// The groups /etc/group's text lists the user by name in, by their ids.
std::vector<unsigned> listed_groups(const std::string& group_text, const std::string& name);

// Whether modes let the user in these groups in: the owner's bits for the
// owner, the group's for a member, the others' for anyone else (want: R_OK,
// W_OK, X_OK or any of them together). Root's own rights and ACLs are not counted.
bool modes_let(unsigned mode, unsigned owner, unsigned group, unsigned uid, const std::vector<unsigned>& groups,
               int want);
#endif

// Whether the user with the id may reach the file at the path, to read it
// or to run it, as its folders' and its own modes let that user, so that a
// command shown to them can name it; kChange, whether the user may add and
// remove names in a folder. True where that cannot be told (macOS,
// Windows); false where the id has no account, but for kChange, which
// then counts the owner's bits and the others' alone.
enum class Access { kRead, kRun, kChange };  // kChange: a folder, to add and remove names in it
bool user_may_reach(unsigned uid, const fs::path& file, Access access);

// The home folder of the account with the id; empty where it has none.
fs::path home_of(unsigned uid);
