// What the shim and the setup program both know of a folder: the names in
// it, and the mark by which a shim's bytes say which version it is.
// Macros, so that the Windows shim can have them as wide text too
// (L"" UPLOAD_SHIM_ORIGINAL); a program file's name ends in .exe there.
#pragma once

// The shim stands as avrdude, the real AVRDUDE beside it as
// avrdude_original, and the board's uploader beside both.
#define UPLOAD_SHIM_AVRDUDE "avrdude"
#define UPLOAD_SHIM_ORIGINAL "avrdude_original"
#define UPLOAD_SHIM_UPLOADER "micronucleus"

// The file in a folder that a run of the setup program which is not
// root's locks, there while the run holds it.
#define UPLOAD_SHIM_LOCK_FILE ".upload-shim-setup.lock"

// Which version a shim is, told from its bytes: this text, the version after
// it, a NUL. A shim older than the mark has none.
#define UPLOAD_SHIM_VERSION_MARK "upload-shim version "
