// Small helpers over the Python C interface for the bridge's own sources.
// Includes Python.h, so include it first in a source file.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

namespace ostrel::python {

// An owned reference; empty when a call failed.
class Ref {
 public:
  explicit Ref(PyObject* object = nullptr) : object_(object) {}
  ~Ref() { Py_XDECREF(object_); }
  Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  PyObject* get() const { return object_; }
  // Hands the reference over to the caller.
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_;
};

// UTF-8 of a str object; unencodable parts replaced. Clears any error it raises.
std::string text_of(PyObject* text);
// repr(object) as UTF-8, or "<repr failed>".
std::string repr_of(PyObject* object);
// A new str from UTF-8; empty Ref with a pending exception when invalid.
Ref new_str(std::string_view text);
// The speech module as imported already (a lookup in sys.modules), or
// imported now. Call with the interpreter lock held.
Ref imported_tts_module();
// A type's qualified name ("bytearray"), for error texts.
std::string type_name(PyObject* type);

}  // namespace ostrel::python
