// SPDX-License-Identifier: AGPL-3.0-or-later
#include "safetensors_header.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora::torch_plugin {
namespace {

// Vets the front part of a safetensors file before its tensor data is used. The length function
// decodes the opening 8 bytes; that many bytes of JSON, plus the size of the data behind them,
// then go to the parser. The parser turns each member except `__metadata__` into an entry checked
// on its own, then checks the entries' ranges against one another. Failures leave as exceptions
// through the helper below, with text taken from the file escaped first.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// The length of the UTF-8 sequence at `at` when it is a well-formed, printable one, else 0.
std::size_t printable_sequence(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  std::size_t length = 0;
  char32_t c = 0;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only values past
  // 0x10FFFF. The masks keep the lead's payload bits.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, which reads `length` bytes. Callers pass `at` below the size, so the
  // subtraction cannot wrap.
  if (length > s.size() - at) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Six bits join per continuation byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  // Indexed by sequence length, this refuses overlong forms: E0 80 AF decodes to 0x2F, below the
  // 0x800 that three bytes must reach.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (c >= 0x80 && c < 0xA0) return 0;       // C1 controls
  if (c == 0x2028 || c == 0x2029) return 0;  // line breaks to a log reader
  return length;
}

std::vector<std::int64_t> integers(const nlohmann::ordered_json& array, const std::string& where) {
  if (!array.is_array()) fail(where + " is not a list of integers");
  std::vector<std::int64_t> out;
  for (const auto& v : array) {
    // The parser stores non-negative integers as unsigned, so -1 and 1.0 are both refused here.
    if (!v.is_number_unsigned()) fail(where + " is not a list of integers");
    const auto n = v.get<std::uint64_t>();
    // With this bound the cast keeps the value non-negative, which the casts back to unsigned in
    // byte_size and read_entry rely on.
    if (n > static_cast<std::uint64_t>(INT64_MAX)) fail(where + " holds a number too large");
    out.push_back(static_cast<std::int64_t>(n));
  }
  return out;
}

// The byte size of a tensor of `shape` with elements of `element_size` bytes; false when it
// leaves the 64-bit range.
bool byte_size(const std::vector<std::int64_t>& shape, std::size_t element_size,
               std::uint64_t& out) {
  // An empty shape is a scalar of one element. For F32 and shape {2, 3}, n goes 4, 8, 24.
  std::uint64_t n = element_size;
  for (const std::int64_t d : shape) {
    if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(d), &n)) return false;
  }
  out = n;
  return true;
}

SafetensorsEntry read_entry(const std::string& name, const nlohmann::ordered_json& entry,
                            std::uint64_t data_size, const std::string& where) {
  const std::string tensor = where + ": tensor '" + escape_bytes(name) + "'";
  // The order matters: operator[] on a const object requires the key to exist, so contains() has
  // to run first.
  if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() ||
      !entry.contains("shape") || !entry.contains("data_offsets")) {
    fail(tensor + " lacks its dtype, shape or data_offsets");
  }
  SafetensorsEntry out;
  out.name = name;
  out.dtype = entry["dtype"].get<std::string>();
  const std::size_t element_size = safetensors_element_size(out.dtype);
  if (element_size == 0) fail(tensor + " has the unknown type '" + escape_bytes(out.dtype) + "'");
  out.shape = integers(entry["shape"], tensor + " shape");
  const std::vector<std::int64_t> range = integers(entry["data_offsets"], tensor + " data_offsets");
  // The count is tested before either element is read. Bounding the end also bounds the start,
  // since start <= end.
  if (range.size() != 2 || range[0] > range[1] ||
      static_cast<std::uint64_t>(range[1]) > data_size) {
    fail(tensor + " has data offsets outside the file");
  }
  out.begin = static_cast<std::uint64_t>(range[0]);
  out.end = static_cast<std::uint64_t>(range[1]);
  std::uint64_t need = 0;
  if (!byte_size(out.shape, element_size, need) || need != out.end - out.begin) {
    fail(tensor + ": its data offsets do not match its shape and type");
  }
  return out;
}

// The ranges in order of their starts must follow one another from 0 to the end of the data.
void check_tiling(const std::vector<SafetensorsEntry>& entries, std::uint64_t data_size,
                  const std::string& where) {
  // Sorting pointers leaves `entries` in file order for the caller.
  std::vector<const SafetensorsEntry*> order;
  for (const auto& e : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    // Equal starts are ordered by end so that empty ranges come first: [0,0) and [0,8) pass
    // however the header lists them, while the reverse order would report an overlap.
    return a->begin != b->begin ? a->begin < b->begin : a->end < b->end;
  });
  std::uint64_t next = 0;
  for (const SafetensorsEntry* e : order) {
    // After [0,8), a start of 12 is a gap of 4 bytes and a start of 4 an overlap.
    if (e->begin != next) {
      const std::string name = "tensor '" + escape_bytes(e->name) + "'";
      fail(where + ": " + name +
           (e->begin < next
                ? " overlaps the tensor before it"
                : " leaves a gap of " + std::to_string(e->begin - next) + " bytes before it") +
           " in the data section");
    }
    next = e->end;
  }
  // read_entry kept each end within data_size, so the difference cannot wrap. Without entries,
  // only an empty data section passes.
  if (next != data_size) {
    fail(where + ": the data section holds " + std::to_string(data_size - next) +
         " bytes that no tensor covers");
  }
}

}  // namespace

std::size_t safetensors_element_size(std::string_view dtype) {
  static const std::map<std::string_view, std::size_t> sizes = {
      {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8},
      {"I32", 4}, {"I16", 2}, {"I8", 1},  {"U8", 1},   {"BOOL", 1}};
  const auto it = sizes.find(dtype);
  return it == sizes.end() ? 0 : it->second;
}

std::uint64_t safetensors_header_length(std::string_view first_bytes, std::uint64_t file_size,
                                        const std::string& where) {
  if (first_bytes.size() < 8 || file_size < 8) {
    fail(where + " is too short for a safetensors file");
  }
  std::uint64_t length = 0;
  // The unsigned char cast keeps bytes from 0x80 up from sign-extending over the higher bits.
  // Bytes 10 01 followed by six zeros give 0x110, or 272.
  for (int i = 0; i < 8; ++i)
    length |= std::uint64_t(static_cast<unsigned char>(first_bytes[i])) << (8 * i);
  if (length > max_safetensors_header) {
    fail(where + ": the header length " + std::to_string(length) + " is beyond the " +
         std::to_string(max_safetensors_header) + " bytes a header may have");
  }
  // Cannot wrap, as files under 8 bytes were refused above.
  if (length > file_size - 8) {
    fail(where + ": the header length " + std::to_string(length) +
         " reaches past the end of the file (" + std::to_string(file_size) + " bytes)");
  }
  return length;
}

std::vector<SafetensorsEntry> parse_safetensors_header(std::string_view header,
                                                       std::uint64_t data_size,
                                                       const std::string& where) {
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(header);
  } catch (const nlohmann::json::exception& e) {
    // The parser's message quotes the bytes it stopped at, which may be anything.
    fail(where + ": the header is not valid JSON: " + escape_bytes(e.what()));
  }
  if (!json.is_object()) fail(where + ": the header is not an object");
  std::vector<SafetensorsEntry> entries;
  for (const auto& [name, entry] : json.items()) {
    if (name == "__metadata__") continue;
    entries.push_back(read_entry(name, entry, data_size, where));
  }
  check_tiling(entries, data_size, where);
  return entries;
}

std::string escape_bytes(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    // On 0 a single byte is escaped and scanning resumes at the next, so a refused sequence comes
    // out byte by byte: C2 85, a C1 control, becomes \xc2\x85.
    if (const std::size_t n = printable_sequence(bytes, at)) {
      out.append(bytes.substr(at, n));
      at += n;
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[at++]);
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace velmora::torch_plugin
