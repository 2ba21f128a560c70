// SPDX-License-Identifier: AGPL-3.0-or-later
// The .docx package reader on arbitrary bytes: opening within small limits, listing and reading
// every entry, then for a package with a main part the paragraph rewrite and the saved copy, which
// must reopen with the same entries in the same order, the new main part, and every other entry
// as it read before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "documents/docx/docx_document.h"
#include "documents/docx/docx_package.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kMainPart = "word/document.xml";

velmora::DocxLimits small_limits() {
  velmora::DocxLimits limits;
  limits.max_entries = 500;
  limits.max_part_size = 8u << 20;
  limits.max_total_size = 32u << 20;
  return limits;
}

// Every character but tabs and line feeds masked, each by a span of its own.
velmora::MaskedText mask(std::u32string_view text) {
  velmora::MaskedText out{std::u32string(text), {}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\t' || text[i] == U'\n') continue;
    out.text[i] = U'*';
    out.spans.push_back({i, i + 1, U"*", "fuzz"});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::fuzz::fail;
  const std::filesystem::path input = velmora::fuzz::scratch_dir() / "in.docx";
  const std::filesystem::path output = velmora::fuzz::scratch_dir() / "out.docx";
  velmora::fuzz::write_file(input, velmora::fuzz::as_bytes(data, size));
  std::vector<std::string> names;
  std::map<std::string, std::string> contents;
  std::string rewritten;
  try {
    velmora::DocxPackage package(input, small_limits());
    names = package.entry_names();
    for (const std::string& name : names) {
      // An entry whose stored name is not UTF-8, or holds a control character, is listed but not
      // found by that name: libzip takes such a name for CP437 and looks names up in their
      // converted form. Package part names are printable ASCII.
      if (!velmora::is_valid_utf8(name) || std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
          })) {
        continue;
      }
      if (!package.contains(name)) fail("a listed entry is not contained: " + name);
      try {
        contents.emplace(name, package.read(name));
      } catch (const std::runtime_error&) {
      }
    }
    const auto main = contents.find(kMainPart);
    if (main == contents.end()) return 0;
    velmora::DocxDocument document(main->second, input);
    document.rewrite_paragraphs(mask);
    rewritten = document.xml();
    package.save_with_replacement(output, kMainPart, rewritten);
  } catch (const std::runtime_error&) {
    return 0;
  }
  try {
    velmora::DocxPackage copy(output, small_limits());
    if (copy.entry_names() != names) fail("the saved copy lists other entries");
    for (const auto& [name, content] : contents) {
      const std::string expected = name == kMainPart ? rewritten : content;
      if (copy.read(name) != expected) fail("entry " + name + " reads otherwise in the copy");
    }
  } catch (const std::runtime_error& e) {
    fail(std::string("the saved copy does not read: ") + e.what());
  }
  return 0;
}
