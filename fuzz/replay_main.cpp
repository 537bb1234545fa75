// The replay driver: runs a fuzz target's entry point on every file of the
// folders and files named on the command line (the checked-in corpus and the
// regression inputs), then on derived inputs made from each file by cutting
// it short and by flipping bytes with a fixed seed, so that every run tries
// the same inputs. Used by the ordinary build's tests and, under the
// sanitizers, by `make test-asan`; a finding aborts the process.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;

// Derived inputs per file: cheap enough for every test run, enough to reach
// the readers' error paths beyond what the seeds show.
constexpr int kCuts = 16;
constexpr int kFlips = 256;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

void run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void run_derived(const std::string& bytes, std::mt19937& rng) {
  if (bytes.empty()) return;
  for (int i = 1; i <= kCuts; ++i) run(bytes.substr(0, bytes.size() * i / (kCuts + 1)));
  // Bytes that matter to the readers more than random ones do.
  static constexpr char kSpecial[] = {'\0', '\n', '\r', '\t', ' ', '=', ':',  '[', ']',    '"',
                                      '\'', '{',  '}',  ',',  '#', '/', '\\', '%', '\x81', '\xff'};
  for (int i = 0; i < kFlips; ++i) {
    std::string m = bytes;
    const std::size_t at = rng() % m.size();
    switch (rng() % 4) {
      case 0:
        m[at] = static_cast<char>(rng());
        break;
      case 1:
        m[at] = kSpecial[rng() % sizeof kSpecial];
        break;
      case 2:
        m.erase(at, 1 + rng() % 8);
        break;
      default:
        m.insert(at, m.substr(rng() % m.size(), 1 + rng() % 16));
        break;
    }
    run(m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = fs::absolute(argv[i]);
    if (fs::is_directory(arg)) {
      for (const auto& e : fs::recursive_directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  std::mt19937 rng(20231);
  run("");
  for (const auto& f : files) {
    const std::string bytes = read_all(f);
    run(bytes);
    run_derived(bytes, rng);
  }
  std::printf("replayed %zu inputs and %d derived inputs each\n", files.size(), kCuts + kFlips);
  return 0;
}
