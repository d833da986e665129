// directories.data from the IDE's command-line configuration, as YAML
// reads it.
#include "command/places.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs a table of small configuration texts through data_directory and compares the folder it
// gives with the one expected. An empty string is the answer whenever there is no folder to take:
// no such key under directories, a blank value, a quote never closed, or no text at all.
TEST(DataDirectory, EachFormOfTheKey) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string data;
  };
  // A # begins a comment only after a space, so "/d/x # the cores" gives /d/x while /d/x#1 stays
  // whole.
  const std::vector<Case> cases{
      {"plain", "directories:\n  data: /d/x\n", "/d/x"},
      {"double-quoted, a comment after", "directories:\n  data: \"/d/x y\" # the cores\n", "/d/x y"},
      {"double-quoted, an escaped quote", "directories:\n  data: \"/d/a \\\"b\\\"\"\n", "/d/a \"b\""},
      {"single-quoted, a doubled quote", "directories:\n  data: '/d/it''s'\n", "/d/it's"},
      {"plain, a comment after", "directories:\n  data: /d/x # the cores\n", "/d/x"},
      {"plain, a # inside", "directories:\n  data: /d/x#1\n", "/d/x#1"},
      {"a tab after the colon", "directories:\n  data:\t/d/x\n", "/d/x"},
      {"CR LF, a blank line inside", "board_manager:\r\n  additional_urls: []\r\ndirectories:\r\n\r\n  data: /d/x\r\n",
       "/d/x"},
      {"a comment line inside", "directories:\n# a note\n  user: /u\n  data: /d/x\n", "/d/x"},
      {"the key of another section", "library:\n  data: /d/x\ndirectories:\n  user: /u\n", ""},
      {"a key that only begins so", "directories:\n  data_old: /d/x\n", ""},
      {"no space after the colon", "directories:\n  data:/d/x\n", ""},
      {"empty", "directories:\n  data:\n", ""},
      {"blank", "directories:\n  data: \n", ""},
      {"empty quotes", "directories:\n  data: ''\n", ""},
      {"no closing quote", "directories:\n  data: \"/d/x\n", ""},
      {"no file", "", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(data_directory(c.yaml), c.data) << c.name;
}

}  // namespace
