// SPDX-License-Identifier: AGPL-3.0-or-later
// The user whitelist on arbitrary bytes: loading never fails, and the set it loads saves and
// loads back as the same set; every term it holds without whitespace around it tests as
// whitelisted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_set>

#include "common/text.h"
#include "fuzz_support.h"
#include "whitelist/whitelist_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using velmora::fuzz::fail;
  const fs::path resources = velmora::fuzz::scratch_dir() / "resources";
  fs::create_directories(resources);
  velmora::WhitelistManager probe(resources);
  const fs::path file = probe.user_whitelist_file();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    if (entry.path().filename().string().rfind("whitelist", 0) == 0) fs::remove(entry.path(), ec);
  }
  velmora::fuzz::write_file(file, velmora::fuzz::as_bytes(data, size));

  velmora::WhitelistManager manager(resources);
  const std::vector<std::u32string> terms = manager.user_whitelist();
  // A term stored with whitespace around it never matches: the tested text is trimmed.
  for (const std::u32string& term : terms) {
    if (velmora::trim(term) == term && !manager.is_whitelisted(term)) {
      fail("a loaded term is not whitelisted");
    }
  }
  manager.save_user_whitelist();
  std::unordered_set<std::u32string> reloaded = manager._load_user_whitelist();
  if (reloaded != std::unordered_set<std::u32string>(terms.begin(), terms.end())) {
    fail("the saved whitelist loads otherwise");
  }
  return 0;
}
