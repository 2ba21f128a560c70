// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::torch_plugin {

// One tensor named in a safetensors header: its element type ("F32", ...), its shape and its byte
// range [begin, end) in the data section that follows the header.
struct SafetensorsEntry {
  std::string name;
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The longest header accepted, as the format's own reader has it: a header names each tensor in a
// line or two, some kilobytes for a bert-base model.
inline constexpr std::uint64_t max_safetensors_header = 100'000'000;

// The bytes per element of a safetensors type name, or 0 for a type this reader does not know.
std::size_t safetensors_element_size(std::string_view dtype);

// The header length stored in a file's first 8 bytes (little-endian). Throws std::runtime_error
// beginning with `where` when the file of `file_size` bytes is shorter than 8 bytes, cannot hold
// a header of that length, or the length is beyond max_safetensors_header; nothing beyond the 8
// bytes needs to be read for that.
std::uint64_t safetensors_header_length(std::string_view first_bytes, std::uint64_t file_size,
                                        const std::string& where);

// The tensors of a header (the JSON text between the length and the data), in file order, for a
// data section of `data_size` bytes. Every entry has a known type, a shape whose byte size is
// its range's, and the ranges, taken in order, tile the data section exactly: no gap, no overlap,
// nothing left over, as the format requires. Throws std::runtime_error beginning with `where`
// naming the first fault; bytes of the header quoted in the message are escaped.
std::vector<SafetensorsEntry> parse_safetensors_header(std::string_view header,
                                                       std::uint64_t data_size,
                                                       const std::string& where);

// `bytes` with every byte that is not part of printable UTF-8 (invalid sequences, control
// characters) written as \xNN, so that a message quoting a file's bytes stays one line of UTF-8.
std::string escape_bytes(std::string_view bytes);

}  // namespace velmora::torch_plugin
