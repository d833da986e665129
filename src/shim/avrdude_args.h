// The reading of AVRDUDE's arguments: one pass over a call, as AVRDUDE
// itself reads it, that answers all the shim must know of it. Which road it
// takes (AVRDUDE, or the uploader for the board), the board's flash image,
// which empty arguments are an option's value (and so relayed), and whether
// the call has AVRDUDE write data on standard output: such a call's
// standard output is AVRDUDE's alone, so the notice goes to standard error.
// Options are read as AVRDUDE's own getopt reads them, so that an option's
// value (-p t85, -C file-named--t) is never taken for an option.
#pragma once

#include <cstddef>
#include <string_view>

#include "text.h"

namespace avrdude_args {

// What a short option's letter is to the reading: one that takes a value,
// in AVRDUDE 7.1 (Y) and in 7.2 and later (T), the rest in both; one without
// a value that changes what the call writes (the terminal, and -n, which
// sends a write to standard output); or one with nothing to tell, passed
// over without a look, as most of a long call's letters are. The character
// that ends an argument's text is told apart too, so that one look at a
// character says both whether the text goes on and what its letter is.
enum class Kind : unsigned char { kNothing, kFlag, kValue, kEnd };
constexpr std::string_view kValueLetters = "bBcCEilpPTUxY";
constexpr std::string_view kFlagLetters = "nt";

struct LetterKinds {
  Kind kind[256] = {};
  constexpr LetterKinds() {
    kind[0] = Kind::kEnd;
    for (const char letter : kValueLetters) kind[static_cast<unsigned char>(letter)] = Kind::kValue;
    for (const char letter : kFlagLetters) kind[static_cast<unsigned char>(letter)] = Kind::kFlag;
  }
};
constexpr LetterKinds kLetterKinds;
// A letter beyond ASCII (a wide one on Windows) is no option of AVRDUDE's.
inline Kind kind_of(Char letter) {
#ifdef _WIN32
  return static_cast<unsigned long>(letter) < 0x80 ? kLetterKinds.kind[letter] : Kind::kNothing;
#else
  return kLetterKinds.kind[static_cast<unsigned char>(letter)];
#endif
}

// AVRDUDE 8's long options, and the short option each stands for; '-' for
// one with no short form that concerns us. Only those with a value take the
// next argument when they are given without "=".
struct LongOption {
  std::string_view name;
  char letter;
  bool value;
};
// --version alone, which 8.1 answers on standard output. No letter: -V is
// another option, which asks for no verifying.
constexpr char kVersion = '\1';
constexpr LongOption kLongOptions[] = {
    {"baud", 'b', true},
    {"bitclock", 'B', true},
    {"command", 'T', true},
    {"config", 'C', true},
    {"exitspecs", 'E', true},
    {"extended", 'x', true},
    {"isp-clock-delay", 'i', true},
    {"logfile", 'l', true},
    {"memory", 'U', true},
    {"part", 'p', true},
    {"port", 'P', true},
    {"programmer", 'c', true},
    {"erase", '-', false},
    {"force", '-', false},
    {"help", '-', false},
    {"keep-trailing-0xff", '-', false},
    {"noconfig", '-', false},
    {"noerase", '-', false},
    {"noverify-memory", '-', false},
    {"osccal", '-', false},
    {"quell", '-', false},
    {"reconnect", '-', false},
    {"terminal", 't', false},
    {"test-memory", 'n', false},
    {"verbose", '-', false},
    {"version", kVersion, false},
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

inline bool begins(TextView text, std::string_view ascii) { return is(first(text, ascii.size()), ascii); }

inline bool holds(TextView text, Char c) { return text.find(c) != TextView::npos; }

// The option for a long name, as getopt_long finds it: its whole name, or a
// part of it that begins only one name. Null for an unknown or ambiguous one.
inline const LongOption* long_option(TextView name) {
  const LongOption* found = nullptr;
  for (const LongOption& option : kLongOptions) {
    if (name.size() > option.name.size() || !is(name, std::string_view(option.name.data(), name.size()))) continue;
    if (name.size() == option.name.size()) return &option;
    if (found != nullptr) return nullptr;
    found = &option;
  }
  return found;
}

// The options in one argument, as getopt reads it: visit(letter, value) for
// each that has something to tell, the value being the part of this
// argument that is the option's.
// Returns the letter whose value is the next argument, or 0 when there is
// none (the argument is no option, or its options have their values).
template <typename Visit>
char read_option(TextView arg, Visit&& visit) {
  if (arg.size() < 2 || arg[0] != '-') return 0;  // not an option; getopt looks on past it
  if (arg[1] == '-') {
    TextView name = from(arg, 2);
    const size_t equals = name.find('=');
    TextView value;
    if (equals != TextView::npos) {
      value = from(name, equals + 1);
      name = first(name, equals);
    }
    const LongOption* option = long_option(name);
    if (option == nullptr) return 0;
    if (option->value && equals == TextView::npos) return option->letter;
    visit(option->letter, value);
    return 0;
  }
  for (size_t j = 1; j < arg.size(); ++j) {
    const Kind kind = kind_of(arg[j]);
    if (kind != Kind::kFlag && kind != Kind::kValue) continue;
    const char letter = static_cast<char>(arg[j]);
    if (kind == Kind::kFlag) {
      visit(letter, TextView());
      continue;
    }
    const TextView value = from(arg, j + 1);
    if (value.empty()) return letter;
    visit(letter, value);
    return 0;
  }
  return 0;
}

// Whether an argument is one-letter options alone (-v, -qq, -vD), none with
// anything to tell: the reading above visits none of them, and it is neither
// the board's -c nor its -U. Most of a long call's arguments are such, and
// this tells them in one look at each character, before any is measured.
inline bool tells_nothing(const Char* arg) {
  if (arg[0] != '-' || arg[1] == 0 || arg[1] == '-') return false;
  // Four looks a round, so that the loop's own test comes once for four
  // (docs/building-and-testing.md has the figures).
  for (const Char* letters = arg + 1;; letters += 4) {
    for (size_t i = 0; i < 4; ++i) {
      const Kind kind = kind_of(letters[i]);
      if (kind != Kind::kNothing) return kind == Kind::kEnd;
    }
  }
}

// Whether a named file is this process's standard output: the same file,
// however it is spelt. Asked only of the files a call writes data into, so
// that a typical call (a flash write) makes no system call for it.
using IsStdout = bool (*)(TextView name);

// A file name without its format code: its last two characters are one
// (":i") only where the name is longer than two.
inline TextView without_format(TextView file) {
  if (file.size() > 2 && file[file.size() - 2] == ':') file.remove_suffix(2);
  return file;
}

// A -U operation: memory:op:file[:format], taken so only where the first
// colon is followed by one character and a colon; anything else is the short
// form file[:format], a flash write. A file name's own colons (C:\x.hex,
// in.hex:i) stay where they are.
struct Operation {
  Char op;
  TextView file;
};
inline Operation operation(TextView value) {
  const size_t colon = value.find(':');
  if (colon != TextView::npos && colon + 2 < value.size() && value[colon + 2] == ':')
    return {value[colon + 1], without_format(from(value, colon + 3))};
  return {'w', without_format(value)};
}

// A data file named "-" is standard output to AVRDUDE; any other that is
// the same file.
inline bool data_to_stdout(TextView file, IsStdout is_stdout) { return is(file, "-") || is_stdout(file); }

// A bootloader that AVRDUDE makes itself (urboot:feature_feature...) asked
// to list, show, or save or tag on standard output instead of being written.
inline bool urboot_report(TextView file, IsStdout is_stdout) {
  const size_t at = file.find(SHIM_TEXT("urboot:"));
  if (at == TextView::npos) return false;
  TextView features = from(file, at + 7);
  while (!features.empty()) {
    size_t end = features.find_first_of(SHIM_TEXT("_:"));
    if (end == TextView::npos) end = features.size();
    const TextView feature = first(features, end);
    if (is(feature, "list") || is(feature, "show") || is(feature, "configs")) return true;
    if ((begins(feature, "save=") || begins(feature, "tags=")) && data_to_stdout(from(feature, 5), is_stdout))
      return true;
    features = from(features, end + 1);
  }
  return false;
}

// A -p or -c value that asks for AVRDUDE's developer output: "*", or one
// with a "/" (m328p/S, */s, arduino/s).
inline bool developer_value(TextView value) { return is(value, "*") || holds(value, '/'); }

// What a call's options ask for, gathered option by option.
class Call {
 public:
  explicit Call(IsStdout is_stdout) : is_stdout_(is_stdout) {}

  void take(char letter, TextView value) {
    switch (letter) {
      case 't':
      case 'T':
      case kVersion:
        data_ = true;
        break;
      case 'n':
        no_write_ = true;  // what a write would send to the board goes to standard output
        break;
      case 'U': {
        const Operation op = operation(value);
        if (op.op == 'r' && data_to_stdout(op.file, is_stdout_)) data_ = true;
        if (op.op == 'w') writes_ = true;
        // A bootloader's report goes to standard output for a verify too.
        if ((op.op == 'w' || op.op == 'v') && urboot_report(op.file, is_stdout_)) data_ = true;
        break;
      }
      case 'l':
        // The log is AVRDUDE's standard error; its own file name, "-" included.
        if (!value.empty() && is_stdout_(value)) data_ = true;
        break;
      case 'x':
        if (begins(value, "show")) data_ = true;  // urclock's show... values
        break;
      case 'p':
        part_ = value;
        break;
      case 'c':
        programmer_ = value;
        break;
      default:
        break;
    }
  }

  bool puts_data() const {
    return data_ || (no_write_ && writes_) || developer_value(part_) || developer_value(programmer_);
  }

 private:
  IsStdout is_stdout_;
  bool data_ = false;
  bool writes_ = false;
  bool no_write_ = false;
  TextView part_;  // the last one counts, as in AVRDUDE
  TextView programmer_;
};

// Where getopt stops: GNU's looks on past a word that is no option, and
// reads the options after it (unless POSIXLY_CORRECT is set); BSD's, as on
// macOS, takes that word and all after it for file names.
enum class Order { kPermute, kStopAtOperand };

// The arguments read one after another in their order, as getopt reads
// them. A stray empty argument is left out of the relayed call where getopt
// reads on past it, so it stops nothing: the caller's arguments give the
// answers that the relayed ones do. Where getopt stops at a word that is no
// option, an empty one among them, that word and all after it are relayed
// as they are: AVRDUDE takes none of them for options.
class Scan {
 public:
  Scan(IsStdout is_stdout, Order order) : call_(is_stdout), order_(order) {}

  // Takes the next argument; true when getopt takes it as the value of the
  // option before it, which it is even when it is empty.
  bool next(TextView arg) {
    if (value_for_ != 0) {
      call_.take(value_for_, arg);
      value_for_ = 0;
      return true;
    }
    if (ended_) return false;
    if (is(arg, "--")) {
      ended_ = true;  // after "--" nothing is an option
      return false;
    }
    if (order_ == Order::kStopAtOperand && (arg.size() < 2 || arg[0] != '-')) {
      ended_ = true;
      at_operands_ = true;
      return false;
    }
    value_for_ = read_option(arg, [this](char letter, TextView value) { call_.take(letter, value); });
    return false;
  }

  // Whether the next argument is the value of the option before it.
  bool wants_value() const { return value_for_ != 0; }

  // Whether getopt has stopped at a word that is no option: the rest are
  // relayed as they are.
  bool at_operands() const { return at_operands_; }

  // Whether the call asks AVRDUDE to write data on standard output; never
  // where the last option lacks its value, since getopt refuses the call.
  bool puts_data() const { return value_for_ == 0 && call_.puts_data(); }

 private:
  Call call_;
  Order order_;
  char value_for_ = 0;  // the option whose value the next argument is
  bool ended_ = false;
  bool at_operands_ = false;
};

// The board's own rule, by prefix, as the README documents it: the
// programmer id is the first nine bytes joined to the last "-c" (a -c given
// apart from its value names no id), and the image is the file of the last
// argument that begins "-Uflash:w:".
class BoardRule {
 public:
  void next(TextView arg) {
    if (begins(arg, "-c")) programmer_ = first(from(arg, 2), kBoardId.size());
    if (begins(arg, "-Uflash:w:")) image_ = without_format(from(arg, 10));
  }
  bool is_board() const { return is(programmer_, kBoardId); }
  TextView image() const { return image_; }

 private:
  static constexpr std::string_view kBoardId = "vellumbit";
  TextView programmer_;
  TextView image_;
};

enum class Road { kRelay, kBoard };

// The working folder, as the beginning of a path.
#ifdef _WIN32
constexpr TextView kHere = L".\\";
#else
constexpr TextView kHere = "./";
#endif

struct Reading {
  Road road;
  TextView flash_image;  // the board's; empty where the call names none
  // What the uploader is given before the image: "./" where the image's name
  // begins with "-", so that it is read as a file, never as an option.
  TextView image_prefix;
  size_t kept;          // how many arguments are relayed
  bool data_on_stdout;  // the relayed call writes data on standard output
};

// Reads the arguments after the program's name; the relayed ones are
// written to kept (room for count), in their order: all but the empty ones
// that are no option's value and come before getopt stops (above). A call
// of empty arguments alone keeps them
// all, so that AVRDUDE refuses it as it would directly, rather than being
// called with none. kept may be args itself, compacted in place: each
// argument is read before its place may be written.
inline Reading read_call(Char* const* args, size_t count, Char** kept, IsStdout is_stdout,
                         Order order = Order::kPermute) {
  Scan scan(is_stdout, order);
  BoardRule board;
  size_t relayed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!scan.wants_value() && tells_nothing(args[i])) {
      kept[relayed++] = args[i];
      continue;
    }
    const TextView arg = args[i];
    board.next(arg);
    if (scan.next(arg) || !arg.empty() || scan.at_operands()) kept[relayed++] = args[i];
  }
  // Nothing was written to kept, so args still holds the call as given.
  if (relayed == 0)
    for (; relayed < count; ++relayed) kept[relayed] = args[relayed];
  const TextView image = board.image();
  const TextView prefix = !image.empty() && image[0] == '-' ? kHere : TextView();
  return {board.is_board() ? Road::kBoard : Road::kRelay, image, prefix, relayed, scan.puts_data()};
}

}  // namespace avrdude_args
