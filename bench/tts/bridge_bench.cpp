// Bridge overhead: generate_audio calls per second from 4 concurrent callers,
// against the same Python call made in a plain Python loop in the same
// interpreter. The module's generate_speech returns a fresh 480 KB bytes
// object made from a fixed template (one copy, as a real module's
// buffer.read() makes), so both sides pay the same Python work and the ratio
// shows what the bridge adds: the hop to the blocking pool, the interpreter
// lock, argument objects, and the one copy into the owned buffer.
#include "tts/python_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/recording_platform.h"
#include "fixed_bytes_bridge.h"
#include "support/console.h"
#include "tts/python_runtime.h"

namespace fs = std::filesystem;

namespace {

// Calls per second of the plain Python loop, measured by Python itself.
double python_loop_rate(int calls) {
  return ostrel::python::with_gil([&] {
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    const std::string code =
        "import time, tts_module\n"
        "def _loop(n):\n"
        "    g = tts_module.generate_speech\n"
        "    start = time.perf_counter()\n"
        "    for _ in range(n):\n"
        "        g('Hello there, this is a benchmark.', 'af_heart', 1.0)\n"
        "    return n / (time.perf_counter() - start)\n"
        "_rate = _loop(" + std::to_string(calls) + ")\n";
    if (PyRun_SimpleString(code.c_str()) != 0) return 0.0;
    PyObject* rate = PyDict_GetItemString(globals, "_rate");
    return rate ? PyFloat_AsDouble(rate) : 0.0;
  });
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("ostrel-bridge-bench-" + std::to_string(::getpid()));
  // The per-call console lines would measure the terminal; keep them out of sight.
  std::FILE* quiet = std::fopen("/dev/null", "w");
  ostrel::set_console_stream(quiet);

  ostrel::App app(std::make_shared<ostrel::RecordingPlatform>([](const ostrel::PlatformRecord&) {},
                                                              scratch / "data", scratch / "res"));
  bench::start_fixed_bytes_bridge(app, scratch);

  // Warm both paths, then measure; the better of three runs each.
  python_loop_rate(200);
  bench::bridge_rate(app, 4, 50);
  double python_best = 0, bridge_best = 0;
  for (int round = 0; round < 3; ++round) {
    python_best = std::max(python_best, python_loop_rate(4000));
    bridge_best = std::max(bridge_best, bench::bridge_rate(app, 4, 1000));
  }
  std::printf("generate_audio, 4 concurrent callers: %.0f calls/s\n", bridge_best);
  std::printf("baseline, plain Python loop:          %.0f calls/s\n", python_best);
  std::printf("ratio (bridge / baseline): %.2f (target >= 0.5)\n", bridge_best / python_best);
  fs::remove_all(scratch);
  std::fflush(stdout);  // _Exit flushes nothing
  std::_Exit(0);  // the interpreter and its thread states live until the process ends
}
