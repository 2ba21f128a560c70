// SPDX-License-Identifier: AGPL-3.0-or-later
// The word store on arbitrary bytes: loading never fails, and whatever it loads saves and loads
// back as the same map, in the same order.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "common/word_map.h"
#include "fuzz_support.h"
#include "redaction/word_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path dir = velmora::fuzz::scratch_dir() / "words";
  const fs::path file = dir / "sensitive_words.json";
  const fs::path saved = dir / "saved" / "sensitive_words.json";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  velmora::fuzz::write_file(file, velmora::fuzz::as_bytes(data, size));
  const velmora::WordMap words = velmora::load_word_map(file);
  velmora::save_word_map(saved, words);
  if (!(velmora::load_word_map(saved) == words)) velmora::fuzz::fail("saved map loads otherwise");
  return 0;
}
