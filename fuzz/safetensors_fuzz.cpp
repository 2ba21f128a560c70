// SPDX-License-Identifier: AGPL-3.0-or-later
// The PyTorch plugin's safetensors header reader on an arbitrary file: the header length against
// the file's size, then the header against the data section. What it accepts must tile the data
// section exactly with ranges that match each tensor's shape and type; what it refuses must be
// said in one line of valid UTF-8, whatever bytes the file holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ai/torch_plugin/safetensors_header.h"
#include "common/text.h"
#include "fuzz_support.h"

namespace {

using velmora::fuzz::fail;
using velmora::torch_plugin::SafetensorsEntry;

void check_entries(std::vector<SafetensorsEntry> entries, std::uint64_t data_size) {
  for (const auto& e : entries) {
    if (e.begin > e.end || e.end > data_size) fail("a range outside the data section");
    std::uint64_t bytes = velmora::torch_plugin::safetensors_element_size(e.dtype);
    if (bytes == 0) fail("an unknown type was accepted");
    for (const std::int64_t d : e.shape) {
      if (d < 0) fail("a negative dimension was accepted");
      if (__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(d), &bytes)) {
        fail("a shape whose byte size overflows was accepted");
      }
    }
    if (bytes != e.end - e.begin) fail("a range that does not match its shape");
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  std::uint64_t next = 0;
  for (const auto& e : entries) {
    if (e.begin != next) fail("the ranges leave a gap or overlap");
    next = e.end;
  }
  if (next != data_size) fail("the ranges do not reach the end of the data");
}

void check_message(const std::runtime_error& e) {
  const std::string_view message = e.what();
  if (!velmora::is_valid_utf8(message)) fail("a message that is not UTF-8");
  for (const char c : message) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("a control byte in a message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file = velmora::fuzz::as_bytes(data, size);
  try {
    const std::uint64_t length =
        velmora::torch_plugin::safetensors_header_length(file.substr(0, 8), file.size(), "'f'");
    if (length > file.size() - 8) fail("a header length past the end was accepted");
    const std::uint64_t data_size = file.size() - 8 - length;
    check_entries(
        velmora::torch_plugin::parse_safetensors_header(file.substr(8, length), data_size, "'f'"),
        data_size);
  } catch (const std::runtime_error& e) {
    check_message(e);
  }
  return 0;
}
