// A stand-in for the program in the updater's tests: a real executable of
// this machine that answers --version as the program does ("brenvik
// <version>") and otherwise prints the version alone. The tests make other
// builds of it by rewriting the version in its bytes, within the slot below.
#include <cstdio>
#include <cstring>

extern const char kVersion[];
const char kVersion[64] = "brenvik-stub-version:0.5.0";

#ifdef BRENVIK_STUB_STARTS_ITSELF
// A shared library that names an interpreter and an entry point, as one that
// means to be started does; its entry cannot start anything.
extern "C" const char brenvik_stub_interpreter[] __attribute__((section(".interp"), used)) =
    "/lib64/ld-linux-x86-64.so.2";
extern "C" void brenvik_stub_entry() {}
#endif

int main(int argc, char** argv) {
  const char* text = kVersion;
  // Keeps the compiler from folding the text into a literal of its own.
  asm volatile("" : "+r"(text));
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("brenvik %s\n", text + 21);
  } else {
    std::printf("%s\n", text + 21);
  }
  return 0;
}
