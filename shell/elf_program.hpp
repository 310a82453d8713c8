// Whether a file is a program this machine can start in place of the running
// one: an ELF executable of the running program's class, byte order and
// machine; a program and not a shared library (an interpreter, or marked
// position-independent); whose segments the kernel would map (within the
// file, offset and address agreeing within a page, no more bytes in the file
// than in memory, within the addresses a program may use); whose entry point
// lies in the file-backed part of its code; whose program headers fit the
// kernel's 64 KiB; and whose interpreter (when it names one) is here and is
// itself such a program, needing none. The updater asks this before it
// replaces the program, and the restart before it lets the window go, so a
// file the kernel would refuse or that would crash at once never ends the
// program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace shell::elf {

// nullopt when `bytes` are such a program; else why not, as a phrase that
// follows "it is not a program this machine can run: ".
std::optional<std::string> program_refusal(std::span<const std::uint8_t> bytes);

// The same for a file on disk, which must also be executable by this user.
std::optional<std::string> program_file_refusal(const std::string& path);

}  // namespace shell::elf
