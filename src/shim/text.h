// The shim's text: the argument vector's own characters, and how a literal
// and the program's entry are written in them.
//
// The shim needs no library but the C library: its start-up is its whole
// cost. So nothing in it uses std::string, std::vector or exceptions (but
// the Windows start), only views, plain buffers and the platform's calls.
#pragma once

#include <string_view>

#ifdef _WIN32
// The argument vector arrives as UTF-16 and is handed on as it came.
using Char = wchar_t;
#define SHIM_TEXT(literal) L##literal
#define SHIM_MAIN wmain
// What a program file's name ends in.
constexpr std::wstring_view kProgramSuffix = L".exe";
#else
// The argument vector's bytes, whatever their encoding.
using Char = char;
#define SHIM_TEXT(literal) literal
#define SHIM_MAIN main
constexpr std::string_view kProgramSuffix;
#endif
using TextView = std::basic_string_view<Char>;
