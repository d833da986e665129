// The uploader check, from a table of files that will not run here.
#include "folders/runnable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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
    EXPECT_EQ(not_runnable_here(Gate(running_as_root()), c.bytes), c.says);
  }
}

}  // namespace
