// list_tts_files over 10,000 clips with sidecars, against a short Python
// script doing the same listing with os.scandir and json.load (the baseline
// to beat), both over the same directory with a warm cache.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/uuid.h"
#include "tts/library.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The script path defaults to a path relative to the current directory, so without an argument the
// program must be started from the source tree's top.
int main(int argc, char** argv) {
  const fs::path script = argc > 1 ? fs::path(argv[1]) : fs::path("bench/tts/list_baseline.py");
  const fs::path dir = fs::temp_directory_path() / ("ostrel-library-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Each .wav holds 2048 filler bytes. The listing only needs the files to exist with some size.
  const std::string wav(2048, 'w');
  // Creates 10,000 UUID-named pairs of a .wav and a .json sidecar. The sidecar's last field grows
  // by one per clip, so no two sidecars are equal.
  for (int i = 0; i < 10000; ++i) {
    const std::string id = ostrel::random_uuid_v4();
    std::ofstream(dir / (id + ".wav")) << wav;
    std::ofstream(dir / (id + ".json"))
        << ostrel::sidecar_text({"Clip number " + std::to_string(i) + ", a sentence of speech.",
                                 "af_heart", 1.0f, 1733990000000ULL + i});
  }

  // Keeps the fastest of five rounds. The earlier rounds leave the directory in the cache for the
  // later ones and for the script.
  double best = 1e9;
  std::size_t count = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    auto files = ostrel::list_tts_files_in(dir);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (!files) {
      std::fprintf(stderr, "%s\n", files.error().c_str());
      return 1;
    }
    // The count comes from the final round and is printed next to the script's own count, so the
    // two can be compared.
    count = files->size();
  }

  // Both paths are wrapped in single quotes for the shell that popen runs.
  const std::string command = "/usr/bin/python3.11 '" + script.string() + "' '" + dir.string() + "'";
  std::FILE* baseline = ::popen(command.c_str(), "r");
  double python_best = 0;
  std::size_t python_count = 0;
  // The script must print its time in seconds and then its count. Anything other than two parsed
  // values counts as failure.
  if (baseline == nullptr || std::fscanf(baseline, "%lf %zu", &python_best, &python_count) != 2) {
    std::fprintf(stderr, "baseline script failed\n");
    return 1;
  }
  ::pclose(baseline);
  fs::remove_all(dir);

  std::printf("list_tts_files, %zu clips: %.2f ms\n", count, best * 1000);
  std::printf("baseline, Python os.scandir + json.load, %zu clips: %.2f ms\n", python_count,
              python_best * 1000);
  // Example: 0.012 s against 0.020 s gives 0.60, under the target of 1.
  std::printf("ratio (list_tts_files / baseline): %.2f (target <= 1)\n", best / python_best);
  std::printf("BENCH\tlist_tts_files, %zu clips, vs os.scandir + json.load\t%.2f ms\t%.2f ms\t%.2f\t<= 1\n",
              count, best * 1000, python_best * 1000, best / python_best);
  return 0;
}
