// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif
#if __has_include(<execinfo.h>) && __has_include(<dlfcn.h>)
#include <dlfcn.h>
#include <execinfo.h>
// Defined only where both backtrace and dladdr can be declared. Without it capture_call_chain
// returns an empty chain and describe_call_chain an empty text, so an Error still carries its
// message and source position.
#define VELMORA_HAS_BACKTRACE 1
#endif

namespace velmora {
namespace {

// libstdc++ puts its string-using types in an inline namespace that only adds noise to a report.
void drop_inline_namespaces(std::string& name) {
  static constexpr std::string_view kInline = "__cxx11::";
  // The search resumes at the same position because the erase moves the following text there:
  // "std::__cxx11::basic_string" becomes "std::basic_string".
  for (auto at = name.find(kInline); at != std::string::npos; at = name.find(kInline, at)) {
    name.erase(at, kInline.size());
  }
}

std::string demangle(const char* mangled) {
  // The raw name stays as the result when the demangler rejects it.
  std::string name = mangled;
#if defined(__GNUC__)
  int status = 0;
  if (char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status)) {
    if (status == 0) name = readable;
    // __cxa_demangle allocates its result with malloc, so it is released with free.
    std::free(readable);
  }
#else
  // MSVC's names are readable already but begin with the kind of type.
  for (const std::string_view prefix : {"class ", "struct "}) {
    if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
  }
#endif
  drop_inline_namespaces(name);
  return name;
}

#ifdef VELMORA_HAS_BACKTRACE
constexpr int kMaxFrames = 48;

std::string hex(std::uintptr_t value) {
  // Room for "0x", two digits per byte and the closing null: 19 characters for an 8-byte address.
  char buffer[2 + 2 * sizeof value + 1];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// A return address points just past its call; one byte back lies inside the calling function even
// when the call is the function's last instruction.
std::string describe_frame(void* address) {
  const auto return_address = reinterpret_cast<std::uintptr_t>(address);
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(return_address - 1), &info) == 0 || !info.dli_fname) {
    return "  at " + hex(return_address);
  }
  const std::string module = *info.dli_fname ? info.dli_fname : "?";
  if (info.dli_sname && info.dli_saddr) {
    const auto symbol = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    // The offset is counted from the return address itself, not from the address one byte back
    // used for the lookup: a symbol at 0x1000 and a return to 0x1024 give "+0x24".
    return "  at " + demangle(info.dli_sname) + "+" + hex(return_address - symbol) + " (" + module +
           ")";
  }
  const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return "  at " + module + "+" + hex(return_address - base);
}
#endif

}  // namespace

// Must stay out of line: capture_call_chain drops two frames, its own and this constructor's, and
// if this one were inlined the raising function would be dropped instead. The chain is held
// through a shared pointer, so copying an Error shares it and allocates nothing.
VELMORA_NOINLINE Error::Error(const std::string& message, std::source_location where)
    : std::runtime_error(message),
      where_(where),
      chain_(std::make_shared<const std::vector<void*>>(capture_call_chain())) {}

const std::vector<void*>& Error::call_chain() const noexcept { return *chain_; }

VELMORA_NOINLINE std::vector<void*> capture_call_chain(int skip) {
#ifdef VELMORA_HAS_BACKTRACE
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // frames[0] lies in this function and frames[1] in its caller: the chain starts above both.
  const int first = 2 + (skip > 0 ? skip : 0);
  // Also keeps the range below valid when skip reaches past the captured frames. With skip 0, a
  // full buffer of 48 leaves 46 addresses.
  if (count <= first) return {};
  return std::vector<void*>(frames + first, frames + count);
#else
  (void)skip;
  return {};
#endif
}

std::string describe_call_chain(const std::vector<void*>& chain) {
  std::string out;
#ifdef VELMORA_HAS_BACKTRACE
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += describe_frame(*it);
    out += '\n';
  }
#else
  (void)chain;
#endif
  return out;
}

std::string demangled_type_name(const std::type_info& type) { return demangle(type.name()); }

std::string failure_kind(const std::exception_ptr& failure) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // e is a reference to a polymorphic type, so typeid gives the type that was thrown rather than
    // std::exception.
    return demangled_type_name(typeid(e));
  } catch (...) {
#if defined(__GNUC__)
    // Reached for types outside std::exception: a thrown 42 is reported as "int".
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      return demangled_type_name(*type);
    }
#endif
    return "unknown exception";
  }
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // u8string holds char8_t, which does not convert to std::string, so the bytes are copied one by
  // one.
  return std::string(text.begin(), text.end());
}

std::string failure_message(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace velmora
