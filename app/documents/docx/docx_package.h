// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct zip;  // libzip's archive handle

namespace velmora {

// New contents of entries, by entry name.
using DocxReplacements = std::map<std::string, std::string, std::less<>>;

// What a saved copy of a package leaves out.
struct DocxOmissions {
  std::set<std::string, std::less<>> entries;  // entries that are not copied
  bool comments = false;                       // the archive's comment and its entries' comments
};

// Bounds on what a package may make us hold. Entries that are copied to the output are never
// decompressed; only the parts that are read count towards the decompressed sizes.
struct DocxLimits {
  std::uint64_t max_entries = 20'000;
  // Decompressed size of one part that is read, checked on the declared size and while reading.
  std::uint64_t max_part_size = 256ull << 20;
  // Sum of the declared sizes of all entries, and of the bytes actually decompressed.
  std::uint64_t max_total_size = 4ull << 30;
};

// A .docx package (a zip archive) opened read-only. Nothing from the archive is ever written to
// disk under its own name: the only file written is the output given to `save_with_replacement`.
// Not copyable: it owns the open archive, which the saved copy reads its entries from.
class DocxPackage {
 public:
  // Opens the package. Throws std::runtime_error naming the file when it is missing, unreadable,
  // not a zip archive, damaged, beyond the limits (entry count, declared sizes), or when an
  // entry's Unicode path field names it otherwise than its stored name (readers differ in which
  // of the two they show).
  explicit DocxPackage(const std::filesystem::path& path, DocxLimits limits = {});
  ~DocxPackage();
  DocxPackage(const DocxPackage&) = delete;
  DocxPackage& operator=(const DocxPackage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The entry names as stored, in archive order.
  std::vector<std::string> entry_names() const;
  // True when the archive holds an entry of exactly this name.
  bool contains(std::string_view name) const;
  // How many comments the archive carries: its own and its entries'. Readers do not show them,
  // but anyone can list them; the saved copy keeps them.
  std::size_t comment_count() const;
  // The decompressed bytes of entry `name`. Throws std::runtime_error naming the file when the
  // entry is missing, encrypted, damaged, or grows beyond the limits while it is decompressed.
  std::string read(std::string_view name);
  // Reads every entry that `read` has not read to its end, so that one whose stored CRC does not
  // match its content is found. Throws std::runtime_error naming the file and the entry when one
  // is damaged or encrypted, or when the entries grow beyond the total limit.
  void verify_entries();
  // Writes a copy of the package to `output`, each entry named in `replacements` holding its new
  // content and every other entry copied as stored (same compressed bytes, method, CRC and time),
  // in the same order. The copy is written to a temporary file beside `output` and renamed over it
  // at the end, so `output` never exists half-written. Throws std::runtime_error naming `output`
  // when it cannot be written, is the input itself or is not a regular file (see
  // require_safe_output).
  void save_with_replacement(const std::filesystem::path& output,
                             const DocxReplacements& replacements) const {
    save_with_replacement(output, replacements, DocxOmissions{});
  }
  // The same, leaving out what `omit` names.
  void save_with_replacement(const std::filesystem::path& output,
                             const DocxReplacements& replacements, const DocxOmissions& omit) const;
  // The same with one entry replaced.
  void save_with_replacement(const std::filesystem::path& output, std::string_view name,
                             std::string_view content) const {
    save_with_replacement(output, DocxReplacements{{std::string(name), std::string(content)}});
  }

 private:
  std::int64_t locate(std::string_view name) const;
  void check_names();
  // Decompresses entry `index` to its end, handing the bytes to `sink` (which may be null) and
  // counting them towards the limits (`part_limit` for this entry).
  void inflate(std::uint64_t index, const std::string& name, std::uint64_t part_limit,
               std::string* sink);

  std::filesystem::path path_;
  DocxLimits limits_;
  ::zip* archive_ = nullptr;
  std::uint64_t decompressed_ = 0;
  std::vector<bool> verified_;  // per entry: read to its end, CRC checked
};

}  // namespace velmora
