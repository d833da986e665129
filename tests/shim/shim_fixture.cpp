#include "shim_fixture.h"

#include <sys/resource.h>

#include <filesystem>

void ShimFixture::SetUp() {
  // Children that die of SIGSEGV or SIGQUIT leave no core files about.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  place_shim(shim);
  std::filesystem::create_symlink(STAND_IN_PATH, relay);
  std::filesystem::create_symlink(FAKE_MICRONUCLEUS_PATH, uploader);
}

RunOptions ShimFixture::options(std::vector<std::string> env) const {
  env.push_back("STAND_IN_RECORD=" + record_path);
  RunOptions result;
  result.env = env;
  result.cwd = dir.path();
  return result;
}

RunResult ShimFixture::call(const std::vector<std::string>& args, const RunOptions& opts) const {
  // argv[0] is the path the shim is started from, so tests expect it first in the record.
  std::vector<std::string> argv{shim};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(shim, argv, opts);
}
