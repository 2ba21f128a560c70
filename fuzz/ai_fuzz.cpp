// SPDX-License-Identifier: AGPL-3.0-or-later
// The recognizer's file readers and text stages on arbitrary input: a model's "config.json", its
// "vocab.txt" and a text, separated by lines "\x01". The label map is read; the tokenizer is built
// and encodes the text, whose tokens must lie in order inside it between the classification and
// separator tokens; the tokens, labelled through the label map, are decoded into entities that
// must each be the text they cover, and merged into an ordered list without overlaps.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_ner.h"
#include "ai/entity.h"
#include "ai/entity_decoder.h"
#include "ai/wordpiece_tokenizer.h"
#include "common/text.h"
#include "fuzz_support.h"

namespace {

using velmora::fuzz::fail;

// The part of `input` before the next separator line; `input` moves past it.
std::string_view next_part(std::string_view& input) {
  constexpr std::string_view kSeparator = "\n\x01\n";
  const std::size_t at = input.find(kSeparator);
  const std::string_view part = input.substr(0, at);
  input.remove_prefix(at == std::string_view::npos ? input.size() : at + kSeparator.size());
  return part;
}

void check_encoding(const velmora::WordpieceTokenizer& tokenizer, std::u32string_view text,
                    const velmora::TokenEncoding& encoding) {
  const std::size_t n = encoding.ids.size();
  if (n < 2 || encoding.offsets.size() != n) fail("ids and offsets do not pair up");
  if (encoding.ids.front() != tokenizer.cls_id() || encoding.ids.back() != tokenizer.sep_id()) {
    fail("the encoding is not framed by the classification and separator tokens");
  }
  std::size_t previous_end = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const auto [first, second] = encoding.offsets[i];
    if (first >= second || second > text.size()) fail("a token's offsets lie outside the text");
    if (first < previous_end) fail("tokens overlap or go backwards");
    previous_end = second;
    if (encoding.ids[i] < 0 ||
        static_cast<std::size_t>(encoding.ids[i]) >= tokenizer.vocab_size()) {
      fail("a token id outside the vocabulary");
    }
  }
}

std::vector<velmora::Entity> decode(const velmora::LabelMap& labels, std::u32string_view text,
                                    const velmora::TokenEncoding& encoding) {
  std::vector<velmora::Entity> entities;
  velmora::EntityDecoder decoder(text, entities);
  for (std::size_t i = 1; i + 1 < encoding.ids.size(); ++i) {
    const std::string& label =
        labels[static_cast<std::size_t>(encoding.ids[i]) % labels.size()].second;
    decoder.feed(label, encoding.offsets[i].first, encoding.offsets[i].second);
  }
  decoder.close();
  for (const velmora::Entity& e : entities) {
    if (e.start >= e.end || e.end > text.size() ||
        e.text != text.substr(e.start, e.end - e.start)) {
      fail("an entity is not the text it covers");
    }
  }
  return entities;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velmora::fuzz::as_bytes(data, size);
  const std::string_view config = next_part(input);
  const std::string_view vocab = next_part(input);
  const std::u32string text = velmora::utf8_to_u32(input);
  const std::filesystem::path dir = velmora::fuzz::scratch_dir();
  velmora::fuzz::write_file(dir / "config.json", config);
  velmora::fuzz::write_file(dir / "vocab.txt", vocab);

  velmora::LabelMap labels;
  try {
    labels = velmora::read_id2label(dir / "config.json");
  } catch (const std::runtime_error&) {
  }
  if (labels.empty()) labels = {{0, "O"}, {1, "B-name"}, {2, "I-name"}, {3, "B-company"}};
  try {
    const velmora::WordpieceTokenizer tokenizer(dir / "vocab.txt");
    const velmora::TokenEncoding encoding = tokenizer.encode(text);
    check_encoding(tokenizer, text, encoding);
    std::vector<velmora::Entity> entities = decode(labels, text, encoding);
    // Chunks overlap in the recognizer: the same entities twice, shifted, must merge cleanly.
    std::vector<velmora::Entity> doubled = entities;
    doubled.insert(doubled.end(), entities.rbegin(), entities.rend());
    const std::vector<velmora::Entity> merged = velmora::merge_chunk_entities(doubled);
    for (std::size_t i = 1; i < merged.size(); ++i) {
      if (merged[i].start < merged[i - 1].end) fail("merged entities overlap or are out of order");
    }
    if (merged.size() != entities.size()) fail("merging an entity list with itself changed it");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
