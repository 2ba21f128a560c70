// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What the MuPDF units share: a context per thread and the bridge from MuPDF's failures
// (setjmp/longjmp) to exceptions. Only *_mupdf.cpp and *_tesseract.cpp units include this.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <new>
#include <stdexcept>
#include <string>

namespace velmora::mupdf {

// One MuPDF context, for one thread. Warnings about damaged files are not printed: what cannot be
// read reaches the user as a failure.
class Context {
 public:
  Context() {
    ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx_) throw std::bad_alloc();
    fz_set_warning_callback(
        ctx_, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        ctx_, [](void*, const char*) {}, nullptr);
  }
  ~Context() { fz_drop_context(ctx_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  fz_context* get() const { return ctx_; }

 private:
  fz_context* ctx_;
};

// Runs `body`, which calls MuPDF, and turns a MuPDF failure into std::runtime_error with `what`
// and MuPDF's message. A failure inside MuPDF unwinds by longjmp straight back here, past the
// frames of `body`: `body` must hold nothing with a destructor while it calls MuPDF, and must not
// throw.
template <class Body>
void guarded(fz_context* ctx, const std::string& what, Body&& body) {
  const char* volatile message = nullptr;
  volatile int code = 0;
  fz_try(ctx) { body(); }
  fz_catch(ctx) {
    message = fz_caught_message(ctx);
    code = fz_caught(ctx);
  }
  if (message) {
    if (code == FZ_ERROR_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(what + ": " + static_cast<const char*>(message));
  }
}

}  // namespace velmora::mupdf
