// Bridge overhead: generate_audio calls per second from 4 concurrent callers,
// against the same Python call made in a plain Python loop in the same
// interpreter. The module's generate_speech returns a fresh 480 KB bytes
// object made from a fixed template (one copy, as a real module's
// buffer.read() makes), so both sides pay the same Python work and the ratio
// shows what the bridge adds: the hops to the Python worker and back, the
// interpreter lock, argument objects and handing the bytes object over.
#include "tts/python_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <ctime>

#include "core/app.h"
#include "host/recording_platform.h"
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

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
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
  double python_cpu = 1e9, bridge_cpu = 1e9;  // process CPU microseconds per call
  for (int round = 0; round < 3; ++round) {
    double cpu = process_cpu_seconds();
    python_best = std::max(python_best, python_loop_rate(4000));
    python_cpu = std::min(python_cpu, (process_cpu_seconds() - cpu) * 1e6 / 4000);
    cpu = process_cpu_seconds();
    bridge_best = std::max(bridge_best, bench::bridge_rate(app, 4, 1000));
    bridge_cpu = std::min(bridge_cpu, (process_cpu_seconds() - cpu) * 1e6 / 4000);
  }
  std::printf("generate_audio, 4 concurrent callers: %.0f calls/s\n", bridge_best);
  std::printf("baseline, plain Python loop:          %.0f calls/s\n", python_best);
  std::printf("ratio (bridge / baseline): %.2f (target >= 0.5)\n", bridge_best / python_best);
  std::printf("BENCH\tgenerate_audio, 4 callers, vs a plain Python loop\t%.0f calls/s\t%.0f calls/s\t%.2f\t>= 0.5\n",
              bridge_best, python_best, bridge_best / python_best);
  // CPU time per call tells what the bridge costs when other work shares the cores.
  std::printf("CPU per call: bridge %.1f us, baseline %.1f us\n", bridge_cpu, python_cpu);
  fs::remove_all(scratch);
  std::fflush(stdout);  // _Exit flushes nothing
  std::_Exit(0);  // the interpreter and its thread states live until the process ends
}
