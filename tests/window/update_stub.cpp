// A stand-in for the program in the updater's tests: a real executable of
// this machine that prints the version written into it. The tests make other
// builds of it by rewriting that text in its bytes.
#include <cstdio>

extern const char kVersion[];
const char kVersion[] = "brenvik-stub-version:0.5.0";

int main() {
  const char* text = kVersion;
  // Keeps the compiler from folding the text into a literal of its own.
  asm volatile("" : "+r"(text));
  std::printf("%s\n", text + 21);
  return 0;
}
