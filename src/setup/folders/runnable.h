// Whether a file is a program that this machine can run, told from its
// first bytes as the system's loader tells it.
#pragma once

#include <string>

#include "filesystem/gate.h"

// Empty when the bytes are such a program; otherwise what they are instead,
// for the user ("a text file", "an ELF program for arm64"). The loader or
// interpreter it names is looked for through the gate.
std::string not_runnable_here(const Gate& gate, const std::string& bytes);
