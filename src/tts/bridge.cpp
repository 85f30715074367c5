#include "tts/python_objects.h"

#include "tts/bridge.h"

#include <sys/stat.h>

#include "python_env/setup_failure.h"
#include "support/blocking_job.h"
#include "support/console.h"
#include "support/once_cell.h"
#include "support/text_format.h"
#include "support/utf8.h"
#include "tts/python_runtime.h"
#include "tts/speech_cache.h"

namespace ostrel {

namespace {

// PY_ENV: the outcome of the bootstrap and pipeline initialisation: success,
// kept until the process ends, or a failure, kept until reset_retryable_failure
// forgets one whose cause can pass.
AsyncOnceCell<Result<PythonEnv>>& py_env() {
  static AsyncOnceCell<Result<PythonEnv>> cell;
  return cell;
}

void send_phase(const App& app, const char* phase) {
  try {
    app.emit("tts-init-phase", phase);
  } catch (...) {
    // A phase the UI misses is not worth failing the initialisation for.
  }
}

boost::asio::awaitable<Result<PythonEnv>> run_initialisation(App app, Bootstrap bootstrap) {
  console_line("⏳ Bootstrapping Python TTS runtime...");
  send_phase(app, "InstallingDependencies");
  Result<PythonEnv> env = co_await bootstrap(app);
  if (!env) co_return env;

  send_phase(app, "InitializingPipeline");
  // The imports and the pipeline build take seconds; a blocking worker does
  // them so that no executor thread (the server's included) stalls.
  // A named job: g++ 12 mishandles non-trivial temporaries inside co_await.
  ProgressSink progress = [app](const SetupProgress& report) {
    try {
      app.emit(kProgressEvent, progress_json(report));
    } catch (...) {
    }
  };
  auto job = [env = *env, progress] { return initialize_pipeline_once(env, progress); };
  auto built = co_await run_blocking(app.blocking_pool(), std::move(job));
  if (!built) co_return fail("Task join error", built.error());
  if (!*built) co_return fail(built->error());
  SpeechCache::instance().new_engine();
  send_phase(app, "Ready");
  co_return env;
}

// sys.path.insert(0, dir), with the failure phrase of the caller.
Status insert_first(PyObject* path_list, const std::filesystem::path& dir,
                    std::string_view phrase) {
  if (!is_valid_utf8(dir.native())) {
    return fail(phrase, "path is not valid UTF-8: " + quoted_text(lossy_utf8(dir.native())));
  }
  python::Ref text = python::new_str(dir.native());
  if (!text) return fail(phrase, python::take_error_text());
  python::Ref done(PyObject_CallMethod(path_list, "insert", "iO", 0, text.get()));
  if (!done) return fail(phrase, python::take_error_text());
  return {};
}

// module's set_progress_callback(name, bytes_done, bytes_total, bytes_per_second):
// `self` is a capsule holding the sink. Totals and rates of 0 mean unknown.
PyObject* report_model_progress(PyObject* self, PyObject* args) {
  auto* sink = static_cast<ProgressSink*>(PyCapsule_GetPointer(self, "ostrel.progress"));
  const char* name = nullptr;
  long long done = 0;
  long long total = 0;
  double rate = 0;
  if (sink == nullptr || !PyArg_ParseTuple(args, "sLLd", &name, &done, &total, &rate)) {
    return nullptr;
  }
  SetupProgress report;
  report.step = "model";
  report.action = "downloading";
  report.item = name;
  report.bytes_done = done > 0 ? static_cast<std::uint64_t>(done) : 0;
  if (total > 0) report.bytes_total = static_cast<std::uint64_t>(total);
  if (rate > 0) report.bytes_per_second = rate;
  (*sink)(report);
  Py_RETURN_NONE;
}

PyMethodDef kReportModelProgress = {"ostrel_report_progress", report_model_progress, METH_VARARGS,
                                    nullptr};

// Hands the sink to a module that asks for one; a module without
// set_progress_callback (an older one) simply reports nothing.
Status pass_progress_callback(PyObject* module, const ProgressSink& progress) {
  if (!progress || !PyObject_HasAttrString(module, "set_progress_callback")) return {};
  python::Ref capsule(PyCapsule_New(new ProgressSink(progress), "ostrel.progress", [](PyObject* c) {
    delete static_cast<ProgressSink*>(PyCapsule_GetPointer(c, "ostrel.progress"));
  }));
  if (!capsule) return fail("Failed to initialize pipeline", python::take_error_text());
  python::Ref callback(PyCFunction_New(&kReportModelProgress, capsule.get()));
  if (!callback) return fail("Failed to initialize pipeline", python::take_error_text());
  python::Ref done(PyObject_CallMethod(module, "set_progress_callback", "O", callback.get()));
  if (!done) return fail("Failed to initialize pipeline", python::take_error_text());
  return {};
}

// Steps that need the interpreter lock; the caller holds it.
Status import_and_build(const PythonEnv& env, const ProgressSink& progress) {
  python::Ref sys(PyImport_ImportModule("sys"));
  if (!sys) return fail("Failed to import sys", python::take_error_text());
  python::Ref path(PyObject_GetAttrString(sys.get(), "path"));
  if (!path) return fail("Failed to get sys.path", python::take_error_text());
  console_line("📋 sys.path before modification: " + python::repr_of(path.get()));

  if (auto added =
          insert_first(path.get(), env.site_packages, "Failed to add site-packages to sys.path");
      !added) {
    return added;
  }
  if (auto added = insert_first(path.get(), env.py_source_dir, "Failed to add py dir to sys.path");
      !added) {
    return added;
  }
  console_line("📋 sys.path after modification: " + python::repr_of(path.get()));
  console_line("📦 Importing tts_module...");

  python::Ref module(PyImport_ImportModule("tts_module"));
  if (!module) return fail("Failed to import tts_module", python::take_error_text());

  if (auto passed = pass_progress_callback(module.get(), progress); !passed) return passed;
  console_line("🚀 Initializing TTS pipeline...");
  python::Ref built(PyObject_CallMethod(module.get(), "initialize_pipeline", nullptr));
  if (!built) return fail("Failed to initialize pipeline", python::take_error_text());
  console_line("✅ Python TTS pipeline initialized successfully!");
  return {};
}

}  // namespace

Status initialize_pipeline_once(const PythonEnv& env, ProgressSink progress) {
  console_line("🔧 Initializing Python with:");
  console_line("   py_source_dir: " + quoted_path(env.py_source_dir));
  console_line("   site_packages: " + quoted_path(env.site_packages));
  console_line("   venv_dir: " + quoted_path(env.venv_dir));
  console_line("   python_bin: " + quoted_path(env.python_bin));

  const std::filesystem::path module_path = env.py_source_dir / "tts_module.py";
  struct stat info {};
  if (::stat(module_path.c_str(), &info) != 0) {
    return fail("tts_module.py not found at " + quoted_path(module_path));
  }
  console_line("✅ tts_module.py exists at " + quoted_path(module_path));

  if (auto started = python::start_interpreter(env.python_bin); !started) return started;
  return python::with_gil([&] { return import_and_build(env, progress); });
}

boost::asio::awaitable<Status> ensure_initialized_with(App app, Bootstrap bootstrap) {
  // Later calls cost one read of the cell.
  std::optional<Result<PythonEnv>> value = py_env().get();
  if (!value) {
    // Named, not a temporary: g++ 12 destroys some temporaries of a co_await
    // expression twice.
    auto init = [app, bootstrap] { return run_initialisation(app, bootstrap); };
    value = co_await py_env().get_or_init(std::move(init));
  }
  if (!*value) co_return fail(value->error());
  co_return Status{};
}

boost::asio::awaitable<Status> ensure_initialized(App app) {
  Bootstrap bootstrap = [](App bootstrapping) {
    return ensure_python_env(std::move(bootstrapping));
  };
  co_return co_await ensure_initialized_with(std::move(app), std::move(bootstrap));
}

boost::asio::awaitable<Status> initialize(App app) {
  co_return co_await ensure_initialized(std::move(app));
}

std::optional<TtsFailure> tts_failure() {
  auto value = py_env().get();
  if (!value || value->has_value()) return std::nullopt;
  TtsFailure failure{value->error(), "", setup_failure_details(), false};
  SetupAdvice advice = advise_setup_failure(failure.error, failure.details);
  failure.advice = std::move(advice.summary);
  failure.retryable = advice.retryable;
  return failure;
}

bool reset_retryable_failure() {
  return py_env().reset_if([](const Result<PythonEnv>& value) {
    return !value && advise_setup_failure(value.error(), setup_failure_details()).retryable;
  });
}

bool tts_ready() {
  auto value = py_env().get();
  return value && value->has_value();
}

}  // namespace ostrel
