// poltrane: times the scan engines on a folder and writes a JSON report.
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "scanner/poltranemark.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return poltrane::bench_main(args, poltrane::default_env(scanner::run_poltranemark));
}
