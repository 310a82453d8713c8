#include "shell/elf_program.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace shell::elf {

namespace {

// The running program's own kind: what this build was compiled for.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
#else
#error "the machine of this build is not known to the update check"
#endif

// The end of the addresses a program may use (the kernel's TASK_SIZE with
// 4-level page tables on x86-64, 48-bit addresses on AArch64).
#if defined(__x86_64__)
constexpr std::uint64_t kUserSpaceEnd = 0x7ffffffff000;
#elif defined(__aarch64__)
constexpr std::uint64_t kUserSpaceEnd = std::uint64_t{1} << 48;
#else
constexpr std::uint64_t kUserSpaceEnd = UINTPTR_MAX;
#endif

// The kernel reads no larger program-header table.
constexpr std::uint64_t kMaxProgramHeaders = 64 * 1024;

std::string machine_name(std::uint16_t m) {
  switch (m) {
    case EM_X86_64:
      return "x86-64";
    case EM_AARCH64:
      return "AArch64";
    case EM_386:
      return "x86";
    case EM_ARM:
      return "ARM";
    case EM_RISCV:
      return "RISC-V";
    default:
      return fmt::format("machine {}", m);
  }
}

// Copies `len` bytes at `offset` into `out`; false when the file is shorter.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t len, void* out)>;

constexpr std::size_t kMaxInterpreter = 4096;
constexpr std::size_t kMaxDynamic = 4096 * sizeof(ElfW(Dyn));

// Whether [offset, offset + len) lies within a file of `size` bytes.
bool inside(std::uint64_t offset, std::uint64_t len, std::uint64_t size) {
  return offset <= size && len <= size - offset;
}

std::string cut_short(std::string_view what) {
  return fmt::format("it is cut short: {} past the end of the file", what);
}

std::string type_refusal(std::uint16_t type) {
  switch (type) {
    case ET_REL:
      return "it is an object file, not a program";
    case ET_CORE:
      return "it is a core dump, not a program";
    default:
      return fmt::format("it is an ELF file of type {}, not an executable", type);
  }
}

// Why the kernel would not map a loadable segment, or nullopt.
std::optional<std::string> segment_refusal(const ElfW(Phdr) & ph, std::uint16_t index) {
  if (ph.p_filesz > ph.p_memsz) {
    return fmt::format("its loadable segment {} holds more bytes in the file than in memory",
                       index);
  }
  // Mapped page by page: the offset in the file and the address must lie
  // at the same place within a page.
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (ph.p_offset % page != ph.p_vaddr % page) {
    return fmt::format(
        "its loadable segment {} is misaligned: its place in the file and its address differ "
        "within a page",
        index);
  }
  if (ph.p_vaddr > kUserSpaceEnd || ph.p_memsz > kUserSpaceEnd - ph.p_vaddr) {
    return fmt::format("its loadable segment {} reaches past the addresses a program may use",
                       index);
  }
  return std::nullopt;
}

// A program's interpreter is what the kernel starts in its place: it must
// itself be a whole ELF program of this machine that needs no interpreter
// (the kernel starts no second one).
enum class Role { program, interpreter };
std::optional<std::string> file_refusal(const std::string& path, Role role);

std::optional<std::string> interpreter_refusal(const ElfW(Phdr) & ph, const ReadAt& read) {
  if (ph.p_filesz < 2 || ph.p_filesz > kMaxInterpreter) {
    return std::string("its interpreter's name is malformed");
  }
  std::string interp(ph.p_filesz, '\0');
  if (!read(ph.p_offset, interp.size(), interp.data()) || interp.back() != '\0') {
    return std::string("its interpreter's name is malformed");
  }
  interp.pop_back();
  if (interp.find('\0') != std::string::npos || interp.front() != '/') {
    return std::string("its interpreter's name is malformed");
  }
  struct stat st {};
  if (::stat(interp.c_str(), &st) != 0 || ::access(interp.c_str(), X_OK) != 0) {
    return fmt::format("its interpreter {} is not on this machine ({})", interp,
                       platform::os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fmt::format("its interpreter {} is not a file", interp);
  if (auto why = file_refusal(interp, Role::interpreter)) {
    return fmt::format("its interpreter {} cannot start a program: {}", interp, *why);
  }
  return std::nullopt;
}

// Whether the dynamic section marks a position-independent executable, the
// one thing that tells a static-pie program from a shared library.
bool marked_pie(const ElfW(Phdr) & dynamic, const ReadAt& read) {
  // Real ones hold a few dozen entries; the bound keeps a file read short.
  const std::uint64_t end = std::min<std::uint64_t>(dynamic.p_filesz, kMaxDynamic);
  for (std::uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= end; at += sizeof(ElfW(Dyn))) {
    ElfW(Dyn) d{};
    if (!read(dynamic.p_offset + at, sizeof d, &d) || d.d_tag == DT_NULL) return false;
    if (d.d_tag == DT_FLAGS_1) return (d.d_un.d_val & DF_1_PIE) != 0;
  }
  return false;
}

// `size` is the file's length; `read` never reaches past it.
std::optional<std::string> refusal(std::uint64_t size, const ReadAt& read, Role role) {
  ElfW(Ehdr) h{};
  if (!read(0, EI_NIDENT, &h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) {
    return std::string("it is not an ELF program");
  }
  if (h.e_ident[EI_CLASS] != kClass) {
    return fmt::format("it is a {}-bit program: this update is for another kind of machine",
                       h.e_ident[EI_CLASS] == ELFCLASS64 ? 64 : 32);
  }
  if (h.e_ident[EI_DATA] != kData) return std::string("its byte order is not this machine's");
  if (!read(0, sizeof h, &h)) return cut_short("its ELF header ends");
  if (h.e_machine != kMachine) {
    return fmt::format("it is built for {}, not for {}", machine_name(h.e_machine),
                       machine_name(kMachine));
  }
  if (h.e_type != ET_EXEC && h.e_type != ET_DYN) return type_refusal(h.e_type);
  if (h.e_phnum == 0 || h.e_phentsize != sizeof(ElfW(Phdr))) {
    return std::string("it has no program headers to start it by");
  }
  if (std::uint64_t{h.e_phnum} * sizeof(ElfW(Phdr)) > kMaxProgramHeaders) {
    return fmt::format("its program headers take {} bytes, more than the {} the system reads",
                       std::uint64_t{h.e_phnum} * sizeof(ElfW(Phdr)), kMaxProgramHeaders);
  }
  if (!inside(h.e_phoff, std::uint64_t{h.e_phnum} * sizeof(ElfW(Phdr)), size)) {
    return cut_short("its program headers end");
  }
  if (h.e_shoff != 0) {
    if (h.e_shentsize != sizeof(ElfW(Shdr))) {
      return std::string("its section headers are malformed");
    }
    std::uint64_t count = h.e_shnum;
    // From 0xff00 sections on, the first header holds the count.
    if (count == 0) {
      ElfW(Shdr) first{};
      if (!inside(h.e_shoff, sizeof first, size) || !read(h.e_shoff, sizeof first, &first)) {
        return cut_short("its section headers end");
      }
      count = first.sh_size;
    }
    if (count > size / sizeof(ElfW(Shdr)) || !inside(h.e_shoff, count * sizeof(ElfW(Shdr)), size)) {
      return cut_short("its section headers end");
    }
  }
  bool interpreter = false, entry_in_code = false;
  std::optional<ElfW(Phdr)> dynamic;
  for (std::uint16_t i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) ph{};
    if (!read(h.e_phoff + std::uint64_t{i} * sizeof ph, sizeof ph, &ph)) {
      return cut_short("its program headers end");
    }
    if (ph.p_type == PT_LOAD) {
      if (!inside(ph.p_offset, ph.p_filesz, size)) {
        return cut_short(fmt::format("its loadable segment {} ends", i));
      }
      if (auto why = segment_refusal(ph, i)) return why;
      // Past the file's bytes a segment holds only zeros.
      if ((ph.p_flags & PF_X) && h.e_entry >= ph.p_vaddr && h.e_entry - ph.p_vaddr < ph.p_filesz) {
        entry_in_code = true;
      }
    } else if (ph.p_type == PT_DYNAMIC) {
      if (!inside(ph.p_offset, ph.p_filesz, size)) return cut_short("its dynamic section ends");
      dynamic = ph;
    } else if (ph.p_type == PT_INTERP) {
      if (role == Role::interpreter) return std::string("it names an interpreter of its own");
      if (auto why = interpreter_refusal(ph, read)) return why;
      interpreter = true;
    }
  }
  // An interpreter is a shared object that starts itself.
  if (role == Role::program && h.e_type == ET_DYN && !interpreter &&
      !(dynamic && marked_pie(*dynamic, read))) {
    return std::string("it is a shared library, not a program");
  }
  if (h.e_entry == 0) return std::string("it has no entry point");
  if (!entry_in_code) return std::string("its entry point lies outside its code");
  return std::nullopt;
}

std::optional<std::string> file_refusal(const std::string& path, Role role) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fmt::format("it cannot be opened ({})", platform::os_error_text(errno));
  struct stat st {};
  std::optional<std::string> why;
  if (::fstat(fd, &st) != 0) {
    why = fmt::format("it cannot be read ({})", platform::os_error_text(errno));
  } else if (!S_ISREG(st.st_mode)) {
    why = std::string("it is not a regular file");
  } else if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    why = fmt::format("it is not executable ({})", platform::os_error_text(errno));
  } else {
    why = refusal(
        static_cast<std::uint64_t>(st.st_size),
        [fd](std::uint64_t offset, std::size_t len, void* out) {
          std::size_t done = 0;
          while (done < len) {
            const ssize_t n = ::pread(fd, static_cast<char*>(out) + done, len - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
          }
          return true;
        },
        role);
  }
  ::close(fd);
  return why;
}

}  // namespace

std::optional<std::string> program_refusal(std::span<const std::uint8_t> bytes) {
  return refusal(
      bytes.size(),
      [bytes](std::uint64_t offset, std::size_t len, void* out) {
        if (offset > bytes.size() || len > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, len);
        return true;
      },
      Role::program);
}

std::optional<std::string> program_file_refusal(const std::string& path) {
  return file_refusal(path, Role::program);
}

}  // namespace shell::elf
