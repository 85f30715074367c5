// The pronunciation dictionary applied to a text, for bench/pronunciations.sh:
//   bench_pronunciation_apply <pronunciations.json> <text> <runs> <output>
// prints the median milliseconds of one apply (the dictionary's matcher built
// once beforehand, as it is for every request after the first) and writes the
// replaced text to <output> so that the script can compare it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pronunciation/dictionary.h"
#include "pronunciation/dictionary_file.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <pronunciations.json> <text> <runs> <output>\n", argv[0]);
    return 2;
  }
  auto entries = ostrel::parse_pronunciations_file(read_all(argv[1]));
  if (!entries) {
    std::fprintf(stderr, "%s\n", entries.error().c_str());
    return 1;
  }
  const std::string text = read_all(argv[2]);
  const int runs = std::max(1, std::atoi(argv[3]));
  const ostrel::PronunciationDictionary dictionary(std::move(*entries));
  std::string out = dictionary.apply(text, 'a');  // builds the matcher
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    out = dictionary.apply(text, 'a');
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  std::ofstream(argv[4], std::ios::binary) << out;
  std::printf("%.3f\n", times[times.size() / 2]);
  return 0;
}
