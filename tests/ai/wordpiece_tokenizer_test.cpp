// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ai/wordpiece_tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::u32;

// Lines of the test vocabulary; the line number is the id.
const std::vector<std::string> kVocab = {
    "[PAD]",  "[UNK]", "[CLS]", "[SEP]", "un",   "##aff", "##able", "hello", "world", "!",
    "中",     "国",    "cafe",  ",",     "##s",  "run",   "##ning", "a",     "b",     "##b",
    "，",     "x",     "##y",   "é",     "一二", "ab",    "na",     "##ïve", "naive", "##ab",
    "\u8c48",  // a unified ideograph, the canonical form of the compatibility ideograph U+F900
};

class WordpieceTokenizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path dir = test::make_temp_dir("vocab");
    std::string bytes;
    for (const auto& line : kVocab) bytes += line + "\n";
    test::write_bytes(dir / "vocab.txt", bytes);
    tokenizer_ = new WordpieceTokenizer(dir / "vocab.txt");
  }
  static void TearDownTestSuite() { delete tokenizer_; }

  // "token@start-end" for every token between [CLS] and [SEP].
  static std::vector<std::string> tokens(const std::string& text) {
    const TokenEncoding enc = tokenizer_->encode(u32(text));
    EXPECT_EQ(enc.ids.front(), 2);
    EXPECT_EQ(enc.ids.back(), 3);
    EXPECT_EQ(enc.offsets.front(), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(enc.offsets.back(), (std::pair<std::size_t, std::size_t>{0, 0}));
    std::vector<std::string> out;
    for (std::size_t i = 1; i + 1 < enc.ids.size(); ++i) {
      out.push_back(kVocab[static_cast<std::size_t>(enc.ids[i])] + "@" +
                    std::to_string(enc.offsets[i].first) + "-" +
                    std::to_string(enc.offsets[i].second));
    }
    return out;
  }
  static WordpieceTokenizer* tokenizer_;
};
WordpieceTokenizer* WordpieceTokenizerTest::tokenizer_ = nullptr;

TEST_F(WordpieceTokenizerTest, SplitsLikeUncasedBert) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"unaffable", {"un@0-2", "##aff@2-5", "##able@5-9"}},
      {"Hello, World!", {"hello@0-5", ",@5-6", "world@7-12", "!@12-13"}},
      {"中国", {"中@0-1", "国@1-2"}},
      {"a中b", {"a@0-1", "中@1-2", "b@2-3"}},  // ideographs split words
      {"一二", {"[UNK]@0-1", "[UNK]@1-2"}},    // never matched as one word
      {"runnings", {"run@0-3", "##ning@3-7", "##s@7-8"}},
      {"unknownword", {"[UNK]@0-11"}},           // a word that cannot be split
      {"abb", {"ab@0-2", "##b@2-3"}},            // longest match first
      {"CAFÉ", {"cafe@0-4"}},                    // lower-cased, accent stripped
      {"cafe\u0301s", {"cafe@0-4", "##s@5-6"}},  // a lone combining mark is stripped
      {"naïve", {"naive@0-5"}},
      {"x\ty\u3000\u00a0x", {"x@0-1", "[UNK]@2-3", "x@5-6"}},  // every kind of blank separates
      {"x\u200by", {"x@0-1", "##y@2-3"}},                      // format characters are dropped...
      {"x\u200b y", {"x@0-1", "[UNK]@3-4"}},                   // ...without joining across a blank
      {"a\x01\ufffdb", {"ab@0-4"}},                        // controls and U+FFFD dropped: one word
      {"a，b", {"a@0-1", "，@1-2", "b@2-3"}},              // CJK punctuation splits
      {"[CLS]", {"[UNK]@0-1", "[UNK]@1-4", "[UNK]@4-5"}},  // special tokens are not matched in text
      {"a\uf900b", {"a@0-1", "\u8c48@1-2", "b@2-3"}},      // compatibility ideograph normalized
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST_F(WordpieceTokenizerTest, OverlongWordIsOneUnknownAndLongTextsAreNotTruncated) {
  EXPECT_EQ(tokens(std::string(101, 'a')), std::vector<std::string>{"[UNK]@0-101"});
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "中 ";
  EXPECT_EQ(tokenizer_->encode(u32(text)).ids.size(), 3002u);
}

TEST_F(WordpieceTokenizerTest, SpecialIdsAndLookups) {
  EXPECT_EQ(tokenizer_->cls_id(), 2);
  EXPECT_EQ(tokenizer_->sep_id(), 3);
  EXPECT_EQ(tokenizer_->unk_id(), 1);
  EXPECT_EQ(tokenizer_->vocab_size(), kVocab.size());
  EXPECT_EQ(tokenizer_->token_to_id(U"hello"), 7);
  EXPECT_EQ(tokenizer_->token_to_id(U"nope"), -1);
}

TEST(WordpieceVocabularyTest, RefusesUnusableFiles) {
  const fs::path dir = test::make_temp_dir("bad");
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no_unk.txt", "[CLS]\n[SEP]\n", "[UNK]"},
      {"latin1.txt", "[CLS]\n[SEP]\n[UNK]\ncaf\xe9\n", "not UTF-8"},
  };
  for (const auto& c : cases) {
    test::write_bytes(dir / c.name, c.bytes);
    try {
      WordpieceTokenizer t(dir / c.name);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.error));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.name));
    }
  }
  EXPECT_THROW(WordpieceTokenizer(dir / "missing.txt"), std::runtime_error);
}

TEST(WordpieceVocabularyTest, CrLfLinesAndRepeatedEntries) {
  const fs::path dir = test::make_temp_dir("crlf");
  test::write_bytes(dir / "vocab.txt", "[CLS]\r\n[SEP]\r\n[UNK]\r\nab\r\nab");
  WordpieceTokenizer t(dir / "vocab.txt");
  EXPECT_EQ(t.vocab_size(), 5u);
  EXPECT_EQ(t.token_to_id(U"ab"), 4);  // the later line wins
  EXPECT_EQ(t.encode(U"AB").ids, (std::vector<std::int64_t>{0, 4, 1}));
}

}  // namespace
}  // namespace velmora
