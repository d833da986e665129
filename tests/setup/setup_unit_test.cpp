// The setup program's pure parts in-process, from tables: the uploader
// check, the escaper and the resolver of links that the macOS read uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "runnable.h"
#include "trust.h"

namespace fs = std::filesystem;

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A field of this machine's ELF program, overwritten (little-endian).
std::string with_field(std::string bytes, size_t at, uint64_t value, size_t size) {
  std::string field;
  for (size_t i = 0; i < size; ++i) field += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes.replace(at, size, field);
}

TEST(Runnable, TheUploadersThatWillNotRun) {
  const std::string program = file_bytes("/proc/self/exe");
  ASSERT_GT(program.size(), 64U);
  const bool wide = program[4] == 2;
  const size_t phoff = wide ? 32 : 28;
  const size_t phnum = wide ? 56 : 44;
  struct Case {
    const char* name;
    std::string bytes;
    std::string says;  // empty: runs here
  };
  const std::vector<Case> cases{
      {"this program", program, ""},
      {"its header alone", program.substr(0, 64), "an ELF program that is cut short"},
      {"program headers near 2^64", with_field(program, phoff, ~uint64_t{0} - 15, wide ? 8 : 4),
       "an ELF program that is cut short"},
      {"program headers past the end", with_field(program, phoff, program.size() - 8, wide ? 8 : 4),
       "an ELF program that is cut short"},
      {"no program headers", with_field(program, phnum, 0, 2), "an ELF program that is cut short"},
      {"a script of /bin/sh", "#!/bin/sh\nexit 0\n", ""},
      {"an interpreter with escapes", "#!/\033]0;x\a\n",
       "a script whose interpreter /\033]0;x\a this machine does not have"},
      {"text", "micronucleus \"$@\"\n", "a text file"},
      {"nothing", "", "an empty file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(not_runnable_here(c.bytes), c.says);
  }
}

TEST(Escaped, ControlBytesAndBrokenUtf8AreShownAsEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain/path", "plain/path"},
      {"\033]0;OWNED\a\033[2J", R"(\033]0;OWNED\a\033[2J)"},
      {"tab\there\nline", R"(tab\there\nline)"},
      {R"(back\slash)", R"(back\\slash)"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xc3", "bad\\303"},
      {"c1 \xc2\x9b", "c1 \\302\\233"},
  };
  for (const auto& [text, shown_as] : cases) EXPECT_EQ(escaped(text), shown_as) << shown_as;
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

}  // namespace
