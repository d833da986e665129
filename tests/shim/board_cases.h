// Calls and the road each must take: to AVRDUDE, or to the uploader with
// which flash image. One table for every platform's tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum Road { kRelay, kBoard };

struct BoardCase {
  const char* name;
  std::vector<std::string> args;
  Road road;
  std::optional<std::string> hex_file;  // the uploader's last argument; none: left out
};

inline const std::vector<BoardCase>& board_cases() {
  const std::string flash = "-Uflash:w:/tmp/b/blink.hex:i";
#ifdef _WIN32
  const std::string here = ".\\";
#else
  const std::string here = "./";
#endif
  static const std::vector<BoardCase> cases{
      {"typical board call", {"-C/opt/avr/etc/avrdude.conf", "-v", "-cvellumbit", flash}, kBoard, "/tmp/b/blink.hex"},
      {"only nine bytes of the id count", {"-cvellumbitXYZ", flash}, kBoard, "/tmp/b/blink.hex"},
      {"capitalised id", {"-cVellumbit", flash}, kRelay, {}},
      {"upper-case id", {"-cVELLUMBIT", flash}, kRelay, {}},
      {"short id", {"-cvellum", flash}, kRelay, {}},
      {"id apart from -c", {"-c", "vellumbit", flash}, kRelay, {}},
      {"upper-case -C is the config option", {"-Cvellumbit", flash}, kRelay, {}},
      {"another programmer", {"-cusbasp", flash}, kRelay, {}},
      {"last -c wins: another", {"-cvellumbit", flash, "-cmyprog"}, kRelay, {}},
      {"last -c wins: the board", {"-cmyprog", flash, "-cvellumbit"}, kBoard, "/tmp/b/blink.hex"},
      // (No "/" in the value that -c takes: AVRDUDE would read that as asking
      // for its developer output.)
      {"last -c wins: empty", {"-cvellumbit", "-c", "-Uflash:w:blink.hex:i"}, kRelay, {}},
      {"last flash write wins",
       {"-cvellumbit", "-Uflash:w:first.hex:i", "-Uflash:w:second.hex:i"},
       kBoard,
       "second.hex"},
      {"no format code", {"-cvellumbit", "-Uflash:w:/tmp/b/blink.hex"}, kBoard, "/tmp/b/blink.hex"},
      {"raw format code", {"-cvellumbit", "-Uflash:w:/tmp/b/blink.bin:r"}, kBoard, "/tmp/b/blink.bin"},
      {"drive letter with format", {"-cvellumbit", "-Uflash:w:C:\\b\\blink.hex:i"}, kBoard, "C:\\b\\blink.hex"},
      {"drive letter without format", {"-cvellumbit", "-Uflash:w:C:\\b\\blink.hex"}, kBoard, "C:\\b\\blink.hex"},
      {"one byte", {"-cvellumbit", "-Uflash:w:x"}, kBoard, "x"},
      {"two bytes", {"-cvellumbit", "-Uflash:w:ab"}, kBoard, "ab"},
      {"format code alone: a name two long has none", {"-cvellumbit", "-Uflash:w::i"}, kBoard, ":i"},
      {"empty value", {"-cvellumbit", "-Uflash:w:"}, kBoard, {}},
      {"no flash write", {"-cvellumbit", "-v"}, kBoard, {}},
      {"blanks in the path",
       {"-cvellumbit", "-Uflash:w:/tmp/my board/blink file.hex:i"},
       kBoard,
       "/tmp/my board/blink file.hex"},
      {"other memory", {"-cvellumbit", "-Ueeprom:w:e.hex:i"}, kBoard, {}},
      {"other operation", {"-cvellumbit", "-Uflash:v:v.hex:i"}, kBoard, {}},
      {"-U apart from its value", {"-cvellumbit", "-U", "flash:w:f.hex:i"}, kBoard, {}},
      {"shorter than the prefix", {"-cvellumbit", "-Uflash:w"}, kBoard, {}},
      {"prefix is case-sensitive", {"-cvellumbit", "-UFLASH:w:f.hex:i"}, kBoard, {}},
      // An image is a file, whatever its name: never one of the uploader's options.
      {"an image named like an option", {"-cvellumbit", "-Uflash:w:--help:i"}, kBoard, here + "--help"},
      {"an image whose name begins with -", {"-cvellumbit", "-Uflash:w:-x.hex"}, kBoard, here + "-x.hex"},
      {"an image named -", {"-cvellumbit", "-Uflash:w:-:i"}, kBoard, here + "-"},
      {"empty arguments around the board", {"", "-cvellumbit", "", flash, ""}, kBoard, "/tmp/b/blink.hex"},
  };
  return cases;
}
