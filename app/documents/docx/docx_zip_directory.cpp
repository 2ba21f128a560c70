// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_zip_directory.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace velmora {
namespace {

constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint16_t kZip64Field = 0x0001;

std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

class File {
 public:
  explicit File(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = in_ ? static_cast<std::uint64_t>(in_.tellg()) : 0;
  }
  std::uint64_t size() const { return size_; }
  // `count` bytes at `offset`, or nullopt past the end.
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t count) {
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    return bytes;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

struct Extra {
  std::optional<std::string> unicode_path;
  std::optional<std::string> zip64;
};

std::optional<Extra> parse_extra(std::string_view extra) {
  Extra out;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto id = static_cast<std::uint16_t>(little(extra, at, 2));
    const std::size_t size = little(extra, at + 2, 2);
    if (size > extra.size() - at - 4) return std::nullopt;  // the loop keeps at + 4 <= size()
    const std::string_view data = extra.substr(at + 4, size);
    if (id == kUnicodePathField && data.size() >= 5) {
      out.unicode_path = std::string(data.substr(5));  // after the version and the name's CRC
    } else if (id == kZip64Field) {
      out.zip64 = std::string(data);
    }
    at += 4 + size;
  }
  return out;
}

struct Directory {
  std::uint64_t offset;  // where the central directory is
  std::uint64_t size;
  std::uint64_t entries;
  // Where the directory says it is: stored offsets are off by the difference when data was
  // prepended to the archive (or the offsets are crafted). Kept apart so that no signed
  // difference of two 64-bit offsets is ever formed.
  std::uint64_t stored_offset;
};

// A stored local-header offset moved by the directory's shift, or nullopt when the result would
// leave the range of offsets.
std::optional<std::uint64_t> shifted_offset(std::uint64_t stored, const Directory& d) {
  std::uint64_t out = 0;
  if (d.offset >= d.stored_offset) {
    if (__builtin_add_overflow(stored, d.offset - d.stored_offset, &out)) return std::nullopt;
  } else if (__builtin_sub_overflow(stored, d.stored_offset - d.offset, &out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<Directory> find_directory(File& file) {
  const std::uint64_t tail = std::min<std::uint64_t>(file.size(), 22 + 0xFFFF);
  const auto bytes = file.read(file.size() - tail, tail);
  if (!bytes || bytes->size() < 22) return std::nullopt;
  // The end record is the last one whose comment reaches exactly to the end of the file (a
  // comment may itself hold the record's signature), else the last one that fits.
  std::size_t end = std::string::npos, fitting = std::string::npos;
  for (std::size_t at = bytes->size(); at > 0;) {
    at = bytes->rfind("PK\x05\x06", at - 1);
    if (at == std::string::npos) break;
    if (at + 22 > bytes->size()) continue;
    if (fitting == std::string::npos) fitting = at;
    if (at + 22 + little(*bytes, at + 20, 2) == bytes->size()) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) end = fitting;
  if (end == std::string::npos) return std::nullopt;
  const std::uint64_t end_at = file.size() - tail + end;
  Directory d{little(*bytes, end + 16, 4), little(*bytes, end + 12, 4), little(*bytes, end + 10, 2),
              0};
  std::uint64_t directory_end = end_at;
  if (d.offset == 0xFFFFFFFF || d.size == 0xFFFFFFFF || d.entries == 0xFFFF) {
    // Zip64: a locator just before the end record points at the Zip64 end record.
    if (end_at < 20) return std::nullopt;
    const auto locator = file.read(end_at - 20, 20);
    if (!locator || !locator->starts_with("PK\x06\x07")) return std::nullopt;
    const std::uint64_t record_at = little(*locator, 8, 8);
    const auto record = file.read(record_at, 56);
    if (!record || !record->starts_with("PK\x06\x06")) return std::nullopt;
    d = {little(*record, 48, 8), little(*record, 40, 8), little(*record, 32, 8), 0};
    directory_end = record_at;
  }
  if (d.size > directory_end) return std::nullopt;
  d.stored_offset = d.offset;
  d.offset = directory_end - d.size;
  return d;
}

// The local header's offset, from the Zip64 field when the central header says so.
std::optional<std::uint64_t> local_offset(std::string_view header, const Extra& extra) {
  std::uint64_t offset = little(header, 42, 4);
  if (offset != 0xFFFFFFFF) return offset;
  if (!extra.zip64) return std::nullopt;
  std::size_t at = 0;  // the field holds, in order, only the values that overflowed
  if (little(header, 24, 4) == 0xFFFFFFFF) at += 8;
  if (little(header, 20, 4) == 0xFFFFFFFF) at += 8;
  if (at + 8 > extra.zip64->size()) return std::nullopt;
  return little(*extra.zip64, at, 8);
}

}  // namespace

std::optional<std::vector<DocxZipEntryNames>> read_zip_entry_names(
    const std::filesystem::path& path, std::uint64_t max_entries) {
  File file(path);
  const auto directory = find_directory(file);
  if (!directory || directory->entries > max_entries) return std::nullopt;
  const auto bytes = file.read(directory->offset, directory->size);
  if (!bytes) return std::nullopt;
  std::vector<DocxZipEntryNames> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < directory->entries; ++i) {
    if (at + 46 > bytes->size() || bytes->compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
    const std::string_view header = std::string_view(*bytes).substr(at, 46);
    const std::size_t name_size = little(header, 28, 2);
    const std::size_t extra_size = little(header, 30, 2);
    const std::size_t comment_size = little(header, 32, 2);
    // Each size is below 2^16 and `at` + 46 fits the directory, so neither side overflows.
    if (name_size + extra_size + comment_size > bytes->size() - at - 46) return std::nullopt;
    DocxZipEntryNames entry;
    entry.raw = bytes->substr(at + 46, name_size);
    const auto extra =
        parse_extra(std::string_view(*bytes).substr(at + 46 + name_size, extra_size));
    if (!extra) return std::nullopt;
    entry.central_unicode = extra->unicode_path;

    const auto offset = local_offset(header, *extra);
    if (!offset) return std::nullopt;
    if (*offset > file.size()) return std::nullopt;
    const auto shifted = shifted_offset(*offset, *directory);
    if (!shifted) return std::nullopt;
    const std::uint64_t local_at = *shifted;
    const auto local = file.read(local_at, 30);
    if (!local || !local->starts_with("PK\x03\x04")) return std::nullopt;
    const std::size_t local_name = little(*local, 26, 2);
    const std::size_t local_extra = little(*local, 28, 2);
    // read() refuses what lies past the end; local_at + 30 is inside the file already.
    const auto local_fields = file.read(local_at + 30 + local_name, local_extra);
    if (!local_fields) return std::nullopt;
    const auto parsed_local = parse_extra(*local_fields);
    if (!parsed_local) return std::nullopt;
    entry.local_unicode = parsed_local->unicode_path;

    entries.push_back(std::move(entry));
    at += 46 + name_size + extra_size + comment_size;
  }
  return entries;
}

}  // namespace velmora
