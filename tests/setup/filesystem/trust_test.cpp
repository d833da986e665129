// The reading of a path and the resolver of links that the macOS read
// uses, over a small tree; what modes let another user reach, for the
// lines root shows that user.
#include "filesystem/trust.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A path that leads nowhere gives no bytes, whether a name on the way is
// missing or is a file where a folder would have to be; through a link of
// the folder's too, as a dangling one is.
TEST(ReadRegularFile, APathPastAFileLeadsNowhere) {
  const fs::path dir = fs::temp_directory_path() / ("setup-read." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "file/avrdude", dir / "past-a-file");
  fs::create_symlink(dir / "missing/avrdude", dir / "past-nothing");
  for (const char* path : {"file/avrdude", "missing/avrdude", "past-a-file", "past-nothing"})
    EXPECT_EQ(read_regular_file(dir / path), std::nullopt) << path;
  const Dir folder(dir);
  EXPECT_EQ(folder.read("past-a-file"), std::nullopt);
  EXPECT_EQ(folder.read("file"), "x");
  fs::remove_all(dir);
}

TEST(WithoutLinks, EveryLinkOnTheWayIsFollowedByName) {
  const fs::path dir = fs::temp_directory_path() / ("setup-unit." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "real/sub");
  std::ofstream(dir / "real/sub/file") << "x";
  fs::create_symlink("real", dir / "rel");
  fs::create_symlink(dir / "real/sub", dir / "abs");
  fs::create_symlink("../real/sub/file", dir / "real/up");
  fs::create_symlink("loop", dir / "loop");
  fs::create_symlink("missing", dir / "dangling");
  const fs::path real = fs::canonical(dir) / "real/sub/file";
  for (const char* path :
       {"real/sub/file", "rel/sub/file", "abs/file", "real/up", "rel/sub/../sub/./file", "abs/../sub/file"})
    EXPECT_EQ(without_links(dir / path), real) << path;
  struct Refused {
    const char* path;
    std::errc error;
  };
  for (const Refused& r : {Refused{"loop", std::errc::too_many_symbolic_link_levels},
                           Refused{"dangling", std::errc::no_such_file_or_directory},
                           Refused{"real/sub/file/more", std::errc::not_a_directory}}) {
    try {
      without_links(dir / r.path);
      ADD_FAILURE() << r.path << " was resolved";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(r.error)) << r.path;
    }
  }
  fs::remove_all(dir);
}

TEST(ListedGroups, EachGroupThatNamesTheUser) {
  const std::string groups =
      "root:x:0:\nsudo:x:27:alice,bob\nteam:x:1000:bob\nalice:x:1001:\nbroken:x::alice\nnumber:x:12a:alice\n"
      "short:x:7\nplugdev:x:46:alice\n";
  EXPECT_EQ(listed_groups(groups, "alice"), (std::vector<unsigned>{27, 46}));
  EXPECT_EQ(listed_groups(groups, "bob"), (std::vector<unsigned>{27, 1000}));
  EXPECT_EQ(listed_groups(groups, "ali"), std::vector<unsigned>{});
  EXPECT_EQ(listed_groups("", "alice"), std::vector<unsigned>{});
}

TEST(ModesLet, TheOwnersTheGroupsOrTheOthersBits) {
  struct Case {
    unsigned mode, owner, group;
    int want;
    bool let;
  };
  // The user is 1001, in the groups 27 and 46.
  const std::vector<Case> cases{
      {0700, 1001, 0, R_OK | X_OK, true},
      {0700, 0, 0, X_OK, false},
      {0750, 0, 27, X_OK, true},
      {0750, 0, 28, X_OK, false},
      {0711, 0, 0, X_OK, true},
      {0711, 0, 0, R_OK, false},
      {0755, 0, 0, R_OK | X_OK, true},
      {0644, 0, 0, X_OK, false},
      {0604, 1001, 0, R_OK, true},
      // The owner's bits alone count for the owner, though others' allow.
      {0077, 1001, 27, R_OK, false},
      {0707, 0, 27, R_OK, false},
      {0070, 0, 46, R_OK | X_OK, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(modes_let(c.mode, c.owner, c.group, 1001, {27, 46}, c.want), c.let)
        << std::oct << c.mode << std::dec << " " << c.owner << ":" << c.group << " " << c.want;
}

}  // namespace
