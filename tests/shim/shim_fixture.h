// The fixture of the black-box tests with stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

// A temporary install directory holding the shim as "avrdude", with the
// recording stand-ins beside it as "avrdude_original" and "micronucleus".
class ShimFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // The options every call needs: the record file, run in the install directory.
  RunOptions options(std::vector<std::string> env = {}) const;
  // Runs the shim from the path it was installed at, with these arguments.
  RunResult call(const std::vector<std::string>& args, const RunOptions& opts) const;
  std::string recorded() const { return read_file(record_path); }

  TempDir dir;
  std::string shim = dir / "avrdude";
  std::string relay = dir / "avrdude_original";
  std::string uploader = dir / "micronucleus";
  std::string record_path = dir / "record";
};
