// The argument scan in-process: which calls put data on standard output, and
// which empty arguments are an option's value, from tables.
#include "stdout_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "] ";
  return text;
}

std::vector<char*> pointers(std::vector<std::string>& args) {
  std::vector<char*> result;
  result.reserve(args.size());
  for (std::string& a : args) result.push_back(a.data());
  return result;
}

TEST(StdoutData, TheCallsThatPutDataOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;  // as AVRDUDE gets them
    bool data;
  };
  const std::vector<Case> cases{
      // A memory read into standard output, by "-" or by its name.
      {{"-Uflash:r:-:i"}, true},
      {{"-U", "flash:r:-"}, true},
      {{"-U", "flash:r:-:i"}, true},
      {{"-U", "lfuse:r:-"}, true},
      {{"-U", "eeprom:r:/dev/stdout:h"}, true},
      {{"-U", "flash:r:/dev/fd/1"}, true},
      {{"-Uflash:r:/proc/self/fd/1:i"}, true},
      {{"-U", "flash:r:/dev/stdout.hex:i"}, false},
      {{"-U", "flash:r:/dev/fd/10"}, false},
      {{"-P", "", "-U", "eeprom:r:-:h"}, true},
      {{"-U", "flash,eeprom:r:-:h"}, true},
      {{"-pm328p", "-cx", "-Uflash:w:b.hex:i", "-Ueeprom:r:-:r"}, true},
      {{"-qqU", "lfuse:r:-:h"}, true},
      {{"-", "-Uflash:r:-:i"}, true},  // getopt looks on past a word that is not an option
      {{"--memory=flash:r:-:i"}, true},
      {{"--memory", "flash:r:-"}, true},
      {{"--mem", "flash:r:-"}, true},
      {{"-U", "flash:r:out.hex:i"}, false},
      {{"-U", "-"}, false},
      {{"-U", "flash:r:-x"}, false},
      // Developer options: a part or programmer "*", or with a "/".
      {{"-p", "m328p/S"}, true},
      {{"-pm328p/S"}, true},
      {{"-p", "*/s"}, true},
      {{"-c", "*/s"}, true},
      {{"-carduino/s"}, true},
      {{"-c", "*", "-p", "*"}, true},
      {{"-p", "m328p/h", "-cusbasp"}, true},
      {{"--part=m328p/S"}, true},
      {{"--programmer", "*"}, true},
      {{"-p", "m328p/S", "-p", "m328p"}, false},  // the last one counts
      {{"-p", "*x"}, false},
      {{"-C", "/etc/avrdude.conf", "-pm328p", "-carduino"}, false},
      // -n: a write goes to standard output instead of the board.
      {{"-n", "-U", "flash:w:b.hex:i"}, true},
      {{"-U", "flash:w:-:i", "-n"}, true},
      {{"-vn", "-U", "b.hex"}, true},
      {{"--test-memory", "-Ueeprom:w:e.hex"}, true},
      {{"-n", "-U", "flash:r:b.hex:i"}, false},
      {{"-n", "-U", "flash:v:b.hex:i"}, false},
      {{"-n", "-pm328p"}, false},
      {{"-U", "flash:w:b.hex:i"}, false},
      {{"-U", "flash:w:-:i"}, false},
      {{"-pt85"}, false},
      {{"-p", "t85"}, false},
      // urclock's show values, 8.1's --version and its bootloader reports.
      {{"-curclock", "-xshowid"}, true},
      {{"-x", "showall"}, true},
      {{"-x", "autobaud"}, false},
      {{"--version"}, true},
      {{"--vers"}, true},
      {{"--ver"}, false},  // --verbose or --version: getopt_long refuses it
      {{"-U", "flash:w:urboot:list"}, true},
      {{"-U", "urboot:autobaud_show"}, true},
      {{"-U", "flash:w:urboot:tags=-_2s:a"}, true},
      {{"-U", "flash:w:urboot:configs"}, true},
      {{"-U", "urboot:autobaud_2s"}, false},
      {{"-U", "flash:w:urboot:tags=t.txt"}, false},
      // The terminal, alone or in a cluster, and its commands.
      {{"-t"}, true},
      {{"-qqt"}, true},
      {{"-vtq"}, true},
      {{"-Tpart"}, true},
      {{"-T", "read flash 0 16"}, true},
      {{"-T", ""}, true},
      {{"--terminal"}, true},
      {{"--command", "dump flash"}, true},
      // Values are never options, and "--" ends them.
      {{"-C", "-t"}, false},
      {{"-C-t"}, false},
      {{"-cxt"}, false},
      {{"-E", "-t"}, false},
      {{"-Y", "-t"}, false},
      {{"-v", "-U"}, false},
      {{"--config", "-t"}, false},
      {{"--part=t85", "--port", "-t"}, false},
      {{"--te"}, false},  // --terminal or --test-memory: getopt_long refuses it
      {{"-P", "-T"}, false},
      {{"-x", "-t"}, false},
      {{"-l", "-U", "flash:r:-"}, false},
      {{"-l", "", "-U", "flash:r:-"}, true},
      {{"-P", "-p", "m328p/S"}, false},
      {{"--", "-t"}, false},
      {{"--", "-pm328p/S"}, false},
      {{"-t", "-P"}, false},  // a missing value: getopt refuses the call
      // Stray empty arguments, which the shim leaves out, change nothing.
      {{"", "-t", ""}, true},
      {{"-U", "", "flash:r:-"}, false},
      {{"", "-U", "", "flash:r:-:i"}, false},  // the empty one is -U's value
      {{"", "-U", "", "", "flash:r:-"}, false},
      {{"-v", "", "-pm328p/S"}, true},
      {{"t"}, false},
  };
  for (Case c : cases) {
    SCOPED_TRACE(shown(c.args));
    const std::vector<char*> args = pointers(c.args);
    EXPECT_EQ(stdout_data::asks_for_stdout_data(args.data(), args.size()), c.data);
  }
}

TEST(StdoutData, AnEmptyArgumentIsKeptOnlyAsAnOptionsValue) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {{"", "-v", "", "", "-pm328p", ""}, {"-v", "-pm328p"}},
      {{"-P", "", "-U", "eeprom:r:-:h"}, {"-P", "", "-U", "eeprom:r:-:h"}},
      {{"-l", "", "-U", "x"}, {"-l", "", "-U", "x"}},
      {{"-vT", ""}, {"-vT", ""}},
      {{"-x", "", ""}, {"-x", ""}},
      {{"-Pusb", ""}, {"-Pusb"}},
      {{"-v", ""}, {"-v"}},
      {{"--port", ""}, {"--port", ""}},
      {{"--port=", ""}, {"--port="}},
      {{"--verbose", ""}, {"--verbose"}},
      {{"-C", "-P", ""}, {"-C", "-P"}},  // -P is -C's value here, not an option
      {{"--", "-P", ""}, {"--", "-P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    stdout_data::Scan scan;
    std::vector<std::string> kept;
    for (const std::string& a : c.args)
      if (scan.next(a) || !a.empty()) kept.push_back(a);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
