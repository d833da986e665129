// The resolver of links that the macOS read uses, over a small tree.
#include "trust.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Builds a small tree of links in a temporary folder and checks that without_links gives the same
// real path for six spellings of one file. Three paths that cannot be resolved must then throw a
// filesystem_error with the matching code.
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
  // The temporary folder may itself lie behind a link, so the expected path is made canonical too.
  const fs::path real = fs::canonical(dir) / "real/sub/file";
  // In abs/../sub/file, abs leads to real/sub, so the .. gives real; cutting abs/.. out as text
  // would leave sub/file, which does not exist.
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

}  // namespace
