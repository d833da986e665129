// What the shim and the setup program share: the text with which the shim
// says that it cannot start its program. The setup program tells any version
// of the shim by it, so it never changes.
#pragma once

#include <string_view>

#define UPLOAD_SHIM_CANNOT_RUN "upload_shim: cannot run '"

constexpr std::string_view kCannotRun = UPLOAD_SHIM_CANNOT_RUN;
// The Windows shim writes it as UTF-16.
constexpr std::wstring_view kCannotRunWide = L"" UPLOAD_SHIM_CANNOT_RUN;
