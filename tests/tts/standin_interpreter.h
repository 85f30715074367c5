// The embedded interpreter of this test process with the product's speech
// module and the stand-in model, started once and shared by the tests.
// Include tts/python_objects.h first.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tts/bridge.h"
#include "tts/python_runtime.h"
#include "tts_test_support.h"

namespace ostrel::testing {

inline boost::asio::awaitable<Result<PythonEnv>> prepared(PythonEnv env) { co_return env; }

// The application that ran this process's one initialisation. Never
// destroyed: the interpreter and its thread states live until the process ends.
inline RecordedApp& first_app() {
  static auto* recorded = new RecordedApp();
  return *recorded;
}

inline const Status& standin_ready() {
  static const Status status = [] {
    apply_standin_process_env();
    static TempDir scratch;
    const PythonEnv env = standin_env(scratch.path());
    const App& app = first_app().app();
    Bootstrap bootstrap = [env](App) { return prepared(env); };
    return run_to_end(app, ensure_initialized_with(app, std::move(bootstrap)));
  }();
  return status;
}

// Evaluates a Python expression in __main__ and returns str() of the value.
inline std::string python_eval(const std::string& expression) {
  return python::with_gil([&] {
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    python::Ref value(PyRun_String(expression.c_str(), Py_eval_input, globals, globals));
    if (!value) return "<error " + python::take_error_text() + ">";
    python::Ref text(PyObject_Str(value.get()));
    return python::text_of(text.get());
  });
}

inline void python_exec(const std::string& code) {
  python::with_gil([&] { ASSERT_EQ(PyRun_SimpleString(code.c_str()), 0) << code; });
}

// How many segments the stand-in model has begun in this process.
inline int segments_begun() {
  return std::stoi(python_eval("len(__import__('kokoro').segments_asked)"));
}

}  // namespace ostrel::testing
