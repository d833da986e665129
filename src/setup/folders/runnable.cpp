#include "runnable.h"

#include <algorithm>
#include <cstdint>

namespace {

uint32_t little(const std::string& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

uint32_t big(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool starts(const std::string& bytes, const char* magic, size_t size) {
  return bytes.compare(0, size, magic, size) == 0;
}

// The machines this program is built for, as each kind of program names
// them.
struct Machine {
  unsigned elf;        // an ELF program's e_machine
  unsigned elf_class;  // and its class: 1 for 32 bits, 2 for 64
  uint32_t mach_o;     // a Mach-O program's cputype
  const char* name;
};
constexpr Machine kMachines[] = {
    {62, 2, 0x01000007, "x86-64"}, {183, 2, 0x0100000c, "arm64"}, {40, 1, 12, "32-bit ARM"}, {3, 1, 7, "i386"}};
// This machine.
#if defined(__x86_64__) || defined(_M_X64)
[[maybe_unused]] constexpr Machine kThisMachine = kMachines[0];
#elif defined(__aarch64__) || defined(_M_ARM64)
[[maybe_unused]] constexpr Machine kThisMachine = kMachines[1];
#elif defined(__arm__)
[[maybe_unused]] constexpr Machine kThisMachine = kMachines[2];
#elif defined(__i386__) || defined(_M_IX86)
[[maybe_unused]] constexpr Machine kThisMachine = kMachines[3];
#else
#error "which machine is this?"
#endif

[[maybe_unused]] std::string elf_machine(unsigned machine, unsigned elf_class) {
  for (const Machine& known : kMachines)
    if (known.elf == machine) return machine == 62 && elf_class != 2 ? "x32" : known.name;
  return "machine " + std::to_string(machine);
}

// A Mach-O program, thin or with a slice per machine, that has this Mac's.
[[maybe_unused]] bool mach_o_for_here(const std::string& bytes) {
  if (bytes.size() >= 8 && (starts(bytes, "\xcf\xfa\xed\xfe", 4) || starts(bytes, "\xce\xfa\xed\xfe", 4)))
    return little(bytes, 4, 4) == kThisMachine.mach_o;
  const bool fat64 = starts(bytes, "\xca\xfe\xba\xbf", 4);
  const size_t entry = fat64 ? 32 : 20;
  const uint32_t count = bytes.size() >= 8 ? big(bytes, 4) : 0;
  for (size_t i = 0; i < count && 8 + (i + 1) * entry <= bytes.size(); ++i)
    if (big(bytes, 8 + i * entry) == kThisMachine.mach_o) return true;
  return false;
}

bool mach_o(const std::string& bytes) {
  return starts(bytes, "\xcf\xfa\xed\xfe", 4) || starts(bytes, "\xce\xfa\xed\xfe", 4) ||
         starts(bytes, "\xca\xfe\xba\xbf", 4) ||
         // Java's class files begin so too; a fat Mach-O has a few slices.
         (starts(bytes, "\xca\xfe\xba\xbe", 4) && bytes.size() >= 8 && big(bytes, 4) < 32);
}

// The machine a Windows program is for, or 0 when it is none.
uint32_t pe_machine(const std::string& bytes) {
  if (!starts(bytes, "MZ", 2) || bytes.size() < 0x40) return 0;
  const size_t pe = little(bytes, 0x3c, 4);
  if (pe > bytes.size() || bytes.size() - pe < 6 || bytes.compare(pe, 4, "PE\0\0", 4) != 0) return 0;
  return little(bytes, pe + 4, 2);
}

// Whether size bytes from at lie within the file, asked so that no sum can
// wrap around.
bool within(const std::string& bytes, uint64_t at, uint64_t size) {
  return at <= bytes.size() && size <= bytes.size() - at;
}

// A field of an ELF file of either class, in its byte order; 0 past the end.
uint64_t elf_field(const std::string& bytes, uint64_t at, size_t size) {
  if (!within(bytes, at, size)) return 0;
  uint64_t value = 0;
  const bool little_endian = bytes[5] == 1;
  const auto first = static_cast<size_t>(at);  // within the file, so within size_t
  for (size_t i = 0; i < size; ++i) {
    const size_t byte = little_endian ? first + size - 1 - i : first + i;
    value = (value << 8) | static_cast<unsigned char>(bytes[byte]);
  }
  return value;
}

// What keeps an ELF program of this machine from running here: not being
// a program at all (an object file, a core), or the loader it names being
// missing. Empty when nothing does.
[[maybe_unused]] std::string elf_unrunnable(const Gate& gate, const std::string& bytes) {
  const bool wide = bytes[4] == 2;
  const uint64_t type = elf_field(bytes, 16, 2);
  if (type != 2 && type != 3) return "an ELF file that is no program (an object file or a core)";
  const uint64_t table = elf_field(bytes, wide ? 32 : 28, wide ? 8 : 4);
  const uint64_t entry_size = elf_field(bytes, wide ? 54 : 42, 2);
  const uint64_t count = elf_field(bytes, wide ? 56 : 44, 2);
  // The system loads a program by its program headers: they must all be in
  // the file, and one at least must say what to load.
  const uint64_t least_entry = wide ? 56 : 32;
  if (count == 0 || entry_size < least_entry || !within(bytes, table, 0) || count > (bytes.size() - table) / entry_size)
    return "an ELF program that is cut short";
  bool loads = false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = table + i * entry_size;
    const uint64_t kind = elf_field(bytes, at, 4);
    if (kind == 1) loads = true;  // PT_LOAD
    if (kind != 3) continue;      // PT_INTERP
    const uint64_t offset = elf_field(bytes, at + (wide ? 8 : 4), wide ? 8 : 4);
    const uint64_t size = elf_field(bytes, at + (wide ? 32 : 16), wide ? 8 : 4);
    if (size == 0 || !within(bytes, offset, size)) return "an ELF program that is cut short";
    std::string loader = bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
    loader.resize(std::min(loader.size(), loader.find('\0')));
    if (!gate.may_run(loader)) return "a program whose loader " + loader + " this machine does not have";
  }
  if (!loads) return "an ELF program with nothing to load";
  return {};
}

// What keeps a script from running here: the first line must name an
// interpreter by its whole path, one that is there and may be run, with no
// carriage return before the line's end (which would be taken as part of
// its name).
[[maybe_unused]] std::string script_unrunnable(const Gate& gate, const std::string& bytes) {
  const std::string line =
      bytes.substr(2, bytes.find('\n') == std::string::npos ? std::string::npos : bytes.find('\n') - 2);
  if (line.find('\r') != std::string::npos)
    return "a script whose first line ends in a carriage return (a Windows line end)";
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "a script that names no interpreter";
  const std::string interpreter = line.substr(start, line.find_first_of(" \t", start) - start);
  if (interpreter[0] != '/') return "a script whose interpreter " + interpreter + " is not named by its whole path";
  if (!gate.may_run(interpreter)) return "a script whose interpreter " + interpreter + " this machine does not have";
  return {};
}

}  // namespace

std::string not_runnable_here(const Gate& gate, const std::string& bytes) {
  const bool elf = starts(bytes,
                          "\x7f"
                          "ELF",
                          4) &&
                   bytes.size() >= 20;
  const uint32_t pe = pe_machine(bytes);
#if defined(_WIN32)
  // x86-64 Windows runs 32-bit x86 programs as well.
  if (pe == 0x8664 || pe == 0x14c) return {};
  if (pe == 0xaa64) return "a Windows program for arm64";
  (void)gate;
#elif defined(__APPLE__)
  if (mach_o(bytes) && mach_o_for_here(bytes)) return {};
  if (mach_o(bytes)) return "a macOS program for another kind of Mac";
  if (starts(bytes, "#!", 2)) return script_unrunnable(gate, bytes);
#else
  if (elf) {
    const unsigned elf_class = static_cast<unsigned char>(bytes[4]);
    const unsigned machine = little(bytes, 18, 2);
    if (machine == kThisMachine.elf && elf_class == kThisMachine.elf_class && bytes[5] == 1)
      return elf_unrunnable(gate, bytes);
    return "an ELF program for " + elf_machine(machine, elf_class);
  }
  // A script names its interpreter, which this machine runs.
  if (starts(bytes, "#!", 2)) return script_unrunnable(gate, bytes);
#endif
  if (pe != 0) return "a Windows program";
  if (mach_o(bytes)) return "a macOS program";
  if (elf) return "a Linux program";
  if (bytes.empty()) return "an empty file";
  if (bytes.find('\0') == std::string::npos) return "a text file";
  return "no program this machine knows";
}
