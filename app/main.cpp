// The desktop program: everything happens in lib::run, which never returns.
#include "run.hpp"

int main() {
  lib::run();
}
