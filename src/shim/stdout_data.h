// Whether a call asks AVRDUDE to write data on standard output: a memory
// read into the file "-", or the terminal (-t, or commands given with -T).
// Such a call's standard output is AVRDUDE's alone, so the notice goes to
// standard error there. The arguments are read as AVRDUDE's own getopt reads
// them, so that an option's value (-p t85, -C file-named--t) is never taken
// for an option.
#pragma once

#include <cstddef>
#include <string_view>

#include "child.h"

namespace stdout_data {

// The short options that take a value, in AVRDUDE 7.1 (Y) and in 7.2 and
// later (T), the rest in both.
constexpr std::string_view kValueLetters = "bBcCEilpPTUxY";

// AVRDUDE 8's long options, and the short option each stands for; '-' for
// those that take a value but do not concern us, '+' for those that take none.
struct LongOption {
  std::string_view name;
  char letter;
};
constexpr LongOption kLongOptions[] = {
    {"baud", '-'},
    {"bitclock", '-'},
    {"command", 'T'},
    {"config", '-'},
    {"exitspecs", '-'},
    {"extended", '-'},
    {"isp-clock-delay", '-'},
    {"logfile", '-'},
    {"memory", 'U'},
    {"part", '-'},
    {"port", '-'},
    {"programmer", '-'},
    {"erase", '+'},
    {"force", '+'},
    {"help", '+'},
    {"keep-trailing-0xff", '+'},
    {"noconfig", '+'},
    {"noerase", '+'},
    {"noverify-memory", '+'},
    {"osccal", '+'},
    {"quell", '+'},
    {"reconnect", '+'},
    {"terminal", 't'},
    {"test-memory", '+'},
    {"verbose", '+'},
};

// Parts of a view, made without substr, whose bounds check would throw and
// so bring in the C++ run-time library.
inline TextView from(TextView text, size_t start) {
  text.remove_prefix(start < text.size() ? start : text.size());
  return text;
}
inline TextView first(TextView text, size_t size) {
  return TextView(text.data(), size < text.size() ? size : text.size());
}

inline bool is(TextView text, std::string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != static_cast<Char>(ascii[i])) return false;
  return true;
}

// memory:r:-, or memory:r:-:format: a read whose file is standard output.
inline bool reads_to_stdout(TextView operation) {
  const size_t colon = operation.find(':');
  if (colon == TextView::npos) return false;
  operation.remove_prefix(colon + 1);
  if (operation.size() < 3 || operation[0] != 'r' || operation[1] != ':' || operation[2] != '-') return false;
  return operation.size() == 3 || operation[3] == ':';
}

// The short letter for a long option, as getopt_long finds it: its whole
// name, or a part of it that begins only one name. 0 for an unknown one.
inline char long_letter(TextView name) {
  char found = 0;
  for (const LongOption& option : kLongOptions) {
    if (name.size() > option.name.size() || !is(name, std::string_view(option.name.data(), name.size()))) continue;
    if (name.size() == option.name.size()) return option.letter;
    if (found != 0) return 0;
    found = option.letter;
  }
  return found;
}

// Whether the option with this letter, given this value, writes data on
// standard output.
inline bool puts_data(Char letter, TextView value) {
  return letter == 't' || letter == 'T' || (letter == 'U' && reads_to_stdout(value));
}

// The arguments as AVRDUDE gets them, the program's name left out.
inline bool asks_for_stdout_data(Char* const* args, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const TextView arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') continue;  // not an option; getopt looks on past it
    if (is(arg, "--")) return false;
    if (arg[1] == '-') {
      TextView name = from(arg, 2);
      const size_t equals = name.find('=');
      TextView value;
      if (equals != TextView::npos) {
        value = from(name, equals + 1);
        name = first(name, equals);
      }
      const char letter = long_letter(name);
      if (letter == 0 || letter == '+') continue;
      if (equals == TextView::npos && letter != 't') {
        if (i + 1 >= count) return false;
        value = args[++i];
      }
      if (puts_data(static_cast<Char>(letter), value)) return true;
      continue;
    }
    for (size_t j = 1; j < arg.size(); ++j) {
      const Char letter = arg[j];
      if (kValueLetters.find(static_cast<char>(letter)) == std::string_view::npos ||
          letter != static_cast<char>(letter)) {
        if (letter == 't') return true;
        continue;
      }
      TextView value = from(arg, j + 1);
      if (value.empty()) {
        if (i + 1 >= count) return false;
        value = args[++i];
      }
      if (puts_data(letter, value)) return true;
      break;
    }
  }
  return false;
}

}  // namespace stdout_data
