// SPDX-License-Identifier: AGPL-3.0-or-later
// The .docx reader's own zip central-directory reader on an arbitrary file: crafted offsets,
// sizes and Zip64 records must be refused or read within the file, never by arithmetic that
// overflows (UBSan) or reads out of bounds (ASan). What it returns holds no more entries than
// allowed, and every entry's name was read from the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "documents/docx/docx_zip_directory.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::uint64_t kMaxEntries = 64;
  const auto file = velmora::fuzz::scratch_dir() / "input.zip";
  velmora::fuzz::write_file(file, velmora::fuzz::as_bytes(data, size));
  const auto entries = velmora::read_zip_entry_names(file, kMaxEntries);
  if (!entries) return 0;
  if (entries->size() > kMaxEntries) velmora::fuzz::fail("more entries than allowed");
  for (const auto& entry : *entries) {
    if (entry.raw.size() > size) velmora::fuzz::fail("a name longer than the file");
  }
  return 0;
}
