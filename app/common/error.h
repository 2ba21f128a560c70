// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

// Keeps a function out of line, so that it has a frame of its own in a captured call chain.
#if defined(_MSC_VER)
#define VELMORA_NOINLINE __declspec(noinline)
#else
#define VELMORA_NOINLINE __attribute__((noinline))
#endif

namespace velmora {

// The project's failure: a message for a person plus where it was raised (source position and the
// call chain at that moment), so that the report of an uncaught failure can say where it came from.
// Copying never throws, as an exception type's copy must not.
class Error : public std::runtime_error {
 public:
  // Records the raise site and the current call chain; throws only std::bad_alloc.
  explicit Error(const std::string& message,
                 std::source_location where = std::source_location::current());

  // The source position of the raise.
  const std::source_location& where() const noexcept { return where_; }
  // Return addresses at the raise, innermost first (may be empty).
  const std::vector<void*>& call_chain() const noexcept;

 private:
  std::source_location where_;
  std::shared_ptr<const std::vector<void*>> chain_;
};

// Return addresses of the calling thread's stack, innermost first, starting at the caller of the
// function that calls this one, `skip` frames further up. Throws only std::bad_alloc.
std::vector<void*> capture_call_chain(int skip = 0);

// One line per frame, outermost first, each "  at {module} {symbol}+0x{offset}" (the symbol when
// the module exports one, else the offset inside the module, which addr2line resolves).
std::string describe_call_chain(const std::vector<void*>& chain);

// The readable name of a C++ type ("std::runtime_error", "velmora::Error").
std::string demangled_type_name(const std::type_info& type);

// The kind of a failure: the demangled name of its dynamic type. Empty for a null pointer.
std::string failure_kind(const std::exception_ptr& failure);

// The message of a failure: what() of a std::exception, the empty text for anything else.
std::string failure_message(const std::exception_ptr& failure);

// A path as UTF-8 text, for messages and log lines (path::string() is the ANSI code page on
// Windows, which garbles or cannot hold a user name in Chinese).
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora
