// The speech bridge over a module whose generate_speech returns a fresh
// 480 KB bytes object made from a fixed template (one copy, as a real
// module's buffer.read() makes), shared by the bridge and server benchmarks.
#pragma once

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/app.h"
#include "tts/bridge.h"
#include "tts/generation.h"

namespace bench {

inline constexpr std::size_t kAudioBytes = 480 * 1024;

inline constexpr const char* kFixedBytesModule = R"(import os
_TEMPLATE = bytearray(os.urandom(480 * 1024))

def initialize_pipeline():
    return True

def generate_speech(text, voice="af_heart", speed=1.0):
    return bytes(_TEMPLATE)
)";

template <typename T>
T run(const ostrel::App& app, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(app.runtime(), std::move(op), boost::asio::use_future).get();
}

inline boost::asio::awaitable<ostrel::Result<ostrel::PythonEnv>> prepared(ostrel::PythonEnv env) {
  co_return env;
}

// Writes the module under `scratch` and initialises the bridge with it and
// Debian's python3.11; exits the process when that fails.
inline void start_fixed_bytes_bridge(const ostrel::App& app, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch / "py");
  std::filesystem::create_directories(scratch / "site-packages");
  std::ofstream(scratch / "py" / "tts_module.py") << kFixedBytesModule;
  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  ::unsetenv("PYTHONHOME");
  ::unsetenv("PYTHONPATH");
  ostrel::PythonEnv env;
  env.python_bin = "/usr/bin/python3.11";
  env.py_source_dir = scratch / "py";
  env.site_packages = scratch / "site-packages";
  ostrel::Bootstrap bootstrap = [env](ostrel::App) { return prepared(env); };
  if (auto ready = run(app, ostrel::ensure_initialized_with(app, std::move(bootstrap))); !ready) {
    std::fprintf(stderr, "initialisation failed: %s\n", ready.error().c_str());
    std::_Exit(1);
  }
}

// generate_audio calls per second from `callers` coroutines, `calls_each`
// each, every caller on an io_context and thread of its own, as the server's
// workers call it.
inline boost::asio::awaitable<void> call_repeatedly(ostrel::App app, int calls,
                                                    std::atomic<bool>& failed) {
  for (int i = 0; i < calls; ++i) {
    ostrel::TtsRequest request{"Hello there, this is a benchmark.", "af_heart", 1.0f};
    auto audio = co_await ostrel::generate_audio(app, std::move(request));
    if (!audio || audio->size() != kAudioBytes) failed = true;
  }
}

inline double bridge_rate(const ostrel::App& app, int callers, int calls_each) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&] {
      boost::asio::io_context caller;
      boost::asio::co_spawn(caller, call_repeatedly(app, calls_each, failed),
                            boost::asio::detached);
      caller.run();
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed) {
    std::fprintf(stderr, "generate_audio failed\n");
    std::_Exit(1);
  }
  return callers * calls_each / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench
