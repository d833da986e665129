#include "shown.h"

#ifdef _WIN32
std::string escaped(const std::string& text) { return text; }

std::string shown(const fs::path& path) { return path.u8string(); }
#else
namespace {

// Unicode's format characters (Cf) and its line and paragraph separators
// (Zl, Zp): invisible, or turning the text around them, so that a name
// holding one could read as another.
bool format_or_separator(unsigned code) {
  struct Range {
    unsigned first;
    unsigned last;
  };
  static const Range kRanges[] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
      {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
      {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
      {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  for (const Range& range : kRanges)
    if (code >= range.first && code <= range.last) return true;
  return false;
}

// The length of the UTF-8 character of printable text that begins there,
// or 0: a control character (C1 ones included), a format or separator
// character, or a byte of no character.
size_t printable_at(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned first = byte(at);
  if (first < 0x80) return first >= 0x20 && first != 0x7f ? 1 : 0;
  size_t size = 0;
  unsigned min = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    size = 2;
    min = 0xa0;  // past the C1 controls
  } else if (first >= 0xe0 && first <= 0xef) {
    size = 3;
    min = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    size = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  unsigned code = first & (0x7fu >> size);
  for (size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || format_or_separator(code)) return 0;
  return size;
}

}  // namespace

std::string escaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t size = printable_at(text, i);
    if (size > 0 && text[i] != '\\') {
      out.append(text, i, size);
      i += size;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    const char* named = c == '\\'   ? "\\\\"
                        : c == '\a' ? "\\a"
                        : c == '\b' ? "\\b"
                        : c == '\f' ? "\\f"
                        : c == '\n' ? "\\n"
                        : c == '\r' ? "\\r"
                        : c == '\t' ? "\\t"
                        : c == '\v' ? "\\v"
                                    : nullptr;
    if (named != nullptr) {
      out += named;
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
    }
  }
  return out;
}

std::string shown(const fs::path& path) { return escaped(path.string()); }
#endif

std::string shell_word(const std::string& word) {
#ifdef _WIN32
  return word.find_first_of(" \t&()^;,=") == std::string::npos && !word.empty() ? word : "\"" + word + "\"";
#else
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:@%+,=-") ==
          std::string::npos)
    return word;
  // Control characters as the shell's own escapes, never as they are.
  const std::string plain = escaped(word);
  if (plain != word) {
    std::string quoted = "$'";
    for (const char c : plain) quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
    return quoted + "'";
  }
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

std::string command(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + shell_word(word);
  return line;
}
