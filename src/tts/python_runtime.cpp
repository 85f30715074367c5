#include "tts/python_runtime.h"
#include "tts/python_objects.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "support/console.h"

namespace ostrel::python {

namespace {

std::mutex start_mutex;

// This thread's Python thread state. Threads other than the one that started
// the interpreter get theirs from the GIL-state API on first use, so that
// extension code calling PyGILState_Ensure on them finds it too; it is
// released when the thread ends.
struct ThreadState {
  PyThreadState* state = nullptr;
  bool owned = false;
  PyGILState_STATE gil_state{};

  ~ThreadState() {
    if (state == nullptr || !owned || _Py_IsFinalizing()) return;
    PyEval_RestoreThread(state);
    PyGILState_Release(gil_state);
  }
};

thread_local ThreadState this_thread;

}  // namespace

std::string text_of(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, size);
  PyErr_Clear();
  // Lone surrogates cannot be encoded strictly; keep the rest of the text.
  PyObject* bytes = PyUnicode_AsEncodedString(text, "utf-8", "replace");
  if (bytes == nullptr) {
    PyErr_Clear();
    return "<unprintable>";
  }
  std::string out(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
  Py_DECREF(bytes);
  return out;
}

std::string repr_of(PyObject* object) {
  Ref repr(PyObject_Repr(object));
  if (!repr) {
    PyErr_Clear();
    return "<repr failed>";
  }
  return text_of(repr.get());
}

Ref new_str(std::string_view text) {
  return Ref(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Ref imported_tts_module() {
  static PyObject* const name = PyUnicode_InternFromString("tts_module");
  if (name == nullptr) return Ref();
  Ref module(PyImport_GetModule(name));
  if (module && module.get() != Py_None) return module;
  // Absent, or None (its import is blocked): the import machinery reports why.
  PyErr_Clear();
  return Ref(PyImport_Import(name));
}

std::string type_name(PyObject* type) {
  if (type == nullptr) return "<unknown>";
  if (PyObject* qualname = PyObject_GetAttrString(type, "__qualname__")) {
    std::string name = PyUnicode_Check(qualname) ? text_of(qualname) : std::string();
    Py_DECREF(qualname);
    if (!name.empty()) return name;
  }
  PyErr_Clear();
  return PyType_Check(type) ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "<unknown>";
}

namespace {

// Python's own prints go where the console lines go (the headless host keeps
// standard output for its protocol), a line at a time so that they keep their
// place among ours.
void follow_console_stream() {
  const char* code = fileno(console_stream()) == STDERR_FILENO
                         ? "import sys as _s\n_s.stdout = _s.stderr\ndel _s\n"
                         : "import sys as _s\n"
                           "if _s.stdout is not None:\n"
                           "    _s.stdout.reconfigure(line_buffering=True)\n"
                           "del _s\n";
  if (PyRun_SimpleString(code) != 0) PyErr_Clear();
}

// Importing the signal module installs Python's SIGINT handler even when the
// interpreter was configured without signal handlers (subprocess imports it).
// Import it now, on the thread that started the interpreter, and put the
// default disposition back, so the application's signals stay its own.
void keep_default_sigint() {
  if (PyRun_SimpleString("import signal as _s\n"
                         "_s.signal(_s.SIGINT, _s.SIG_DFL)\n"
                         "del _s\n") != 0) {
    PyErr_Clear();
  }
}

}  // namespace

Status start_interpreter(const std::filesystem::path& executable) {
  std::lock_guard lock(start_mutex);
  if (Py_IsInitialized()) return {};

  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.install_signal_handlers = 0;
  config.parse_argv = 0;
  if (!executable.empty()) {
    PyStatus set = PyConfig_SetBytesString(&config, &config.executable, executable.c_str());
    if (PyStatus_Exception(set)) {
      PyConfig_Clear(&config);
      return fail("Failed to configure Python", set.err_msg ? set.err_msg : "invalid executable");
    }
  }
  // PYTHONUNBUFFERED would make the interpreter call setvbuf on the C stdio
  // streams, which waits for the lock of a stdin that another thread is
  // blocked reading (the headless host's request loop). Python's own output is
  // made line-buffered below instead; the variable is put back for children.
  std::optional<std::string> unbuffered;
  if (const char* value = std::getenv("PYTHONUNBUFFERED")) {
    unbuffered = value;
    ::unsetenv("PYTHONUNBUFFERED");
  }
  PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (unbuffered) ::setenv("PYTHONUNBUFFERED", unbuffered->c_str(), 1);
  if (PyStatus_Exception(status)) {
    return fail("Failed to start Python", status.err_msg ? status.err_msg : "unknown error");
  }
  keep_default_sigint();
  follow_console_stream();
  // Initialisation leaves the lock held by this thread's main thread state.
  this_thread.state = PyEval_SaveThread();
  this_thread.owned = false;
  return {};
}

Gil::Gil() {
  if (this_thread.state == nullptr) {
    this_thread.gil_state = PyGILState_Ensure();
    this_thread.state = PyThreadState_Get();
    this_thread.owned = true;
  } else {
    PyEval_RestoreThread(this_thread.state);
  }
}

Gil::~Gil() { PyEval_SaveThread(); }

std::string take_error_text() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return "<no Python exception>";
  PyErr_NormalizeException(&type, &value, &traceback);

  std::string text = type_name(type) + ": ";
  PyObject* str = value != nullptr ? PyObject_Str(value) : nullptr;
  if (str != nullptr) {
    text += text_of(str);
    Py_DECREF(str);
  } else {
    PyErr_Clear();
    text += "<exception str() failed>";
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return text;
}

}  // namespace ostrel::python
