#include "runnable.h"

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

// This machine, as each kind of program names it.
#if defined(__x86_64__) || defined(_M_X64)
[[maybe_unused]] constexpr unsigned kElfMachine = 62;
[[maybe_unused]] constexpr unsigned kElfClass = 2;
[[maybe_unused]] constexpr uint32_t kMachOCpu = 0x01000007;
#elif defined(__aarch64__) || defined(_M_ARM64)
[[maybe_unused]] constexpr unsigned kElfMachine = 183;
[[maybe_unused]] constexpr unsigned kElfClass = 2;
[[maybe_unused]] constexpr uint32_t kMachOCpu = 0x0100000c;
#elif defined(__arm__)
[[maybe_unused]] constexpr unsigned kElfMachine = 40;
[[maybe_unused]] constexpr unsigned kElfClass = 1;
[[maybe_unused]] constexpr uint32_t kMachOCpu = 12;
#elif defined(__i386__) || defined(_M_IX86)
[[maybe_unused]] constexpr unsigned kElfMachine = 3;
[[maybe_unused]] constexpr unsigned kElfClass = 1;
[[maybe_unused]] constexpr uint32_t kMachOCpu = 7;
#else
#error "which machine is this?"
#endif

[[maybe_unused]] std::string elf_machine(unsigned machine, unsigned elf_class) {
  switch (machine) {
    case 3:
      return "i386";
    case 62:
      return elf_class == 2 ? "x86-64" : "x32";
    case 40:
      return "32-bit ARM";
    case 183:
      return "arm64";
    default:
      return "machine " + std::to_string(machine);
  }
}

// A Mach-O program, thin or with a slice per machine, that has this Mac's.
[[maybe_unused]] bool mach_o_for_here(const std::string& bytes) {
  if (bytes.size() >= 8 && (starts(bytes, "\xcf\xfa\xed\xfe", 4) || starts(bytes, "\xce\xfa\xed\xfe", 4)))
    return little(bytes, 4, 4) == kMachOCpu;
  const bool fat64 = starts(bytes, "\xca\xfe\xba\xbf", 4);
  const size_t entry = fat64 ? 32 : 20;
  const uint32_t count = bytes.size() >= 8 ? big(bytes, 4) : 0;
  for (size_t i = 0; i < count && 8 + (i + 1) * entry <= bytes.size(); ++i)
    if (big(bytes, 8 + i * entry) == kMachOCpu) return true;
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

}  // namespace

std::string not_runnable_here(const std::string& bytes) {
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
#elif defined(__APPLE__)
  if (mach_o(bytes) && mach_o_for_here(bytes)) return {};
  if (mach_o(bytes)) return "a macOS program for another kind of Mac";
  if (starts(bytes, "#!", 2)) return {};
#else
  if (elf) {
    const unsigned elf_class = static_cast<unsigned char>(bytes[4]);
    const unsigned machine = little(bytes, 18, 2);
    if (machine == kElfMachine && elf_class == kElfClass && bytes[5] == 1) return {};
    return "an ELF program for " + elf_machine(machine, elf_class);
  }
  // A script names its interpreter, which this machine runs.
  if (starts(bytes, "#!", 2)) return {};
#endif
  if (pe != 0) return "a Windows program";
  if (mach_o(bytes)) return "a macOS program";
  if (elf) return "a Linux program";
  if (bytes.empty()) return "an empty file";
  if (bytes.find('\0') == std::string::npos) return "a text file";
  return "no program this machine knows";
}
