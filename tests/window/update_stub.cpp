// A stand-in for the program in the updater's tests: a real executable of
// this machine that answers --version as the program does ("brenvik
// <version>") and otherwise prints the version alone. The tests make other
// builds of it by rewriting the version in its bytes, within the slot below.
// Two variants misbehave when asked for their version, as a trial start
// must withstand.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

extern const char kVersion[];
const char kVersion[64] = "brenvik-stub-version:0.5.0";

#ifdef BRENVIK_STUB_STARTS_ITSELF
// A shared library that names an interpreter and an entry point, as one that
// means to be started does; its entry cannot start anything.
extern "C" const char brenvik_stub_interpreter[] __attribute__((section(".interp"), used)) =
    "/lib64/ld-linux-x86-64.so.2";
extern "C" void brenvik_stub_entry() {}
#endif

#if defined(BRENVIK_STUB_HANGS)
// Started to answer --version, it leaves a second process in its group,
// writes both ids to "<its folder>.trial-pids" and waits to be ended.
void on_version(const char* self) {
  const pid_t helper = ::fork();
  if (helper == 0) {
    for (;;) ::pause();
  }
  const std::string path = self;
  const std::string out = path.substr(0, path.rfind('/')) + ".trial-pids";
  const std::string tmp = out + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%d %d\n", static_cast<int>(::getpid()), static_cast<int>(helper));
    std::fclose(f);
    std::rename(tmp.c_str(), out.c_str());
  }
  for (;;) ::pause();
}
#elif defined(BRENVIK_STUB_SWAPS_ITSELF)
// Started to answer --version, it puts a script of its own at the path it
// was started by, then answers as expected.
void on_version(const char* self) {
  const std::string script = std::string(self) + ".swap";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs("#!/bin/sh\necho not the signed program\n", f);
    std::fclose(f);
    ::chmod(script.c_str(), 0755);
    std::rename(script.c_str(), self);
  }
}
#else
void on_version(const char*) {}
#endif

int main(int argc, char** argv) {
  const char* text = kVersion;
  // Keeps the compiler from folding the text into a literal of its own.
  asm volatile("" : "+r"(text));
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    on_version(argv[0]);
    std::printf("brenvik %s\n", text + 21);
  } else {
    std::printf("%s\n", text + 21);
  }
  return 0;
}
