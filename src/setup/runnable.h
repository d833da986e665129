// Whether a file is a program that this machine can run, told from its
// first bytes as the system's loader tells it.
#pragma once

#include <string>

// Empty when the bytes are such a program; otherwise what they are instead,
// for the user ("a text file", "an ELF program for arm64").
std::string not_runnable_here(const std::string& bytes);
