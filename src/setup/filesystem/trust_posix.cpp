// Whom a path is for, on Linux and macOS alike: the accounts, their groups
// and what their modes let them reach, and why root leaves a path alone.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "posix_calls.h"
#include "shown.h"
#include "trust.h"

bool running_as_root() { return geteuid() == 0; }

std::string own_user_name() { return user_name(geteuid()); }

std::string others_can_change(const fs::path& path, const Untrusted& untrusted, const std::string& trusted) {
  const std::string what = untrusted.where == path && untrusted.is != Untrusted::Is::kLink
                               ? "it"
                               : shown(untrusted.where) + " on the way to it";
  if (untrusted.by != Untrusted::By::kUser) return what + " may be written to by users other than " + trusted;
  return what + " is " + user_shown(untrusted.uid) + "'s";
}

std::string others_link(const fs::path& path, const Untrusted& link) {
  return (link.where == path ? "it" : shown(link.where) + " on the way to it") + " is a symbolic link of " +
         user_shown(link.uid) + "'s, who may aim it anywhere";
}

std::optional<unsigned> owner_of(const fs::path& path, Dir::As as) {
  struct stat st {};
  if ((as == Dir::As::kFollowed ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return st.st_uid;
}

namespace {

// The policy of the walk that looks for another user's link on the way:
// the first link that is neither this user's nor root's stops it.
class LinkSteps : public PathSteps {
 public:
  LinkSteps(const fs::path& path, Untrusted& found) : PathSteps(path, "cannot read"), found_(found) {}
  bool look(const std::string& name, struct stat& st) {
    PathSteps::look(name, st);
    if (!S_ISLNK(st.st_mode) || st.st_uid == geteuid() || st.st_uid == 0) return true;
    found_ = {next(name), Untrusted::By::kUser, Untrusted::Is::kLink, static_cast<unsigned>(st.st_uid)};
    return false;
  }

 private:
  Untrusted& found_;
};

}  // namespace

fs::path without_others_links(const fs::path& path, Untrusted& link) {
  LinkSteps steps(path, link);
  return walk_path(path, "cannot read", steps) == WalkEnd::kStopped ? fs::path() : steps.real();
}

std::optional<Untrusted> another_users_link(const fs::path& path) {
  Untrusted found;
  try {
    if (without_others_links(path, found).empty()) return found;
  } catch (const fs::filesystem_error&) {
    // Where the way cannot be made out, no link on it leads anywhere.
  }
  return std::nullopt;
}

namespace {

// The fields of a line of /etc/passwd or /etc/group, split at each colon.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream entry(line);
  for (std::string field; std::getline(entry, field, ':');) fields.push_back(field);
  return fields;
}

}  // namespace

namespace {

// The account with the id as the system lists it.
struct Account {
  // cppcheck-suppress unusedStructMember ; read by user_name and user_may_reach
  std::string name;
  unsigned gid = 0;  // its own group
  fs::path home;
};

std::optional<Account> account_of(unsigned uid) {
#ifdef __APPLE__
  // cppcheck-suppress getpwuidCalled ; one thread
  const struct passwd* entry = getpwuid(uid);
  if (entry == nullptr || entry->pw_name == nullptr) return std::nullopt;
  return Account{entry->pw_name, static_cast<unsigned>(entry->pw_gid), entry->pw_dir != nullptr ? entry->pw_dir : ""};
#else
  // Read as it is (name:password:uid:gid:gecos:home:shell): the C library's
  // own lookup cannot be had in a static program.
  std::ifstream in("/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = fields_of(line);
    if (fields.size() >= 6 && fields[2] == std::to_string(uid) && !fields[0].empty())
      return Account{fields[0], static_cast<unsigned>(std::strtoul(fields[3].c_str(), nullptr, 10)), fields[5]};
  }
  return std::nullopt;
#endif
}

}  // namespace

std::string user_name(unsigned uid) {
  const auto account = account_of(uid);
  return account ? account->name : std::string();
}

std::string user_shown(unsigned uid) {
  const std::string name = user_name(uid);
  return name.empty() ? "user " + std::to_string(uid) : escaped(name);
}

std::vector<unsigned> listed_groups(const std::string& group_text, const std::string& name) {
  // name:password:gid:member,member...
  std::vector<unsigned> groups;
  std::istringstream lines(group_text);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = fields_of(line);
    if (fields.size() < 4 || fields[2].empty() || fields[2].find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::istringstream members(fields[3]);
    for (std::string member; std::getline(members, member, ',');)
      if (member == name) groups.push_back(static_cast<unsigned>(std::strtoul(fields[2].c_str(), nullptr, 10)));
  }
  return groups;
}

bool modes_let(unsigned mode, unsigned owner, unsigned group, unsigned uid, const std::vector<unsigned>& groups,
               int want) {
  unsigned shift = 0;  // the others' bits
  if (uid == owner)
    shift = 6;
  else if (std::find(groups.begin(), groups.end(), group) != groups.end())
    shift = 3;
  const unsigned bits = (mode >> shift) & 7u;
  return ((want & R_OK) == 0 || (bits & 4u) != 0) && ((want & W_OK) == 0 || (bits & 2u) != 0) &&
         ((want & X_OK) == 0 || (bits & 1u) != 0);
}

#ifndef __APPLE__
namespace {

// The policy of the walk that asks whether a user may pass: each folder on
// the way must let the user through, and the end give what is wanted.
class UserSteps : public PathSteps {
 public:
  UserSteps(const fs::path& path, unsigned uid, std::vector<unsigned> groups, Access access)
      : PathSteps(path, "cannot reach"), uid_(uid), groups_(std::move(groups)), access_(access) {
    struct stat root {};
    passed_ = stat("/", &root) == 0 && lets(root, X_OK);
  }
  bool down(const std::string& name, const struct stat& st) {
    PathSteps::down(name, st);
    end_ = st;
    return passed_ && lets(st, X_OK);
  }
  bool last(const std::string& name, const struct stat& st) {
    PathSteps::last(name, st);
    end_ = st;
    return passed_;
  }
  // Whether the end of the walk gives what is wanted.
  bool reached() const {
    return passed_ && lets(end_, access_ == Access::kRun ? X_OK : access_ == Access::kChange ? W_OK | X_OK : R_OK);
  }

 private:
  bool lets(const struct stat& st, int wanted) const {
    return modes_let(st.st_mode, st.st_uid, st.st_gid, uid_, groups_, wanted);
  }

  unsigned uid_;
  std::vector<unsigned> groups_;
  Access access_;
  bool passed_ = false;
  struct stat end_ {};
};

}  // namespace
#endif

bool user_may_reach(unsigned uid, const fs::path& file, Access access) {
#ifdef __APPLE__
  (void)uid;
  (void)file;
  (void)access;
  return true;
#else
  // An id without an account may still own files: whether it may change a
  // folder is told by the owner's bits and the others' alone.
  const auto account = account_of(uid);
  if (!account && access != Access::kChange) return false;
  std::vector<unsigned> groups;
  if (account) {
    groups.push_back(account->gid);
    std::ifstream in("/etc/group");
    std::ostringstream text;
    text << in.rdbuf();
    for (const unsigned gid : listed_groups(text.str(), account->name)) groups.push_back(gid);
  }
  // Each folder the way passes, links followed, and then the file itself.
  UserSteps steps(file, uid, groups, access);
  try {
    return walk_path(file, "cannot reach", steps) != WalkEnd::kStopped && steps.reached();
  } catch (const fs::filesystem_error&) {
    return false;
  }
#endif
}

fs::path home_of(unsigned uid) {
  const auto account = account_of(uid);
  return account ? account->home : fs::path();
}
