// SPDX-License-Identifier: AGPL-3.0-or-later
// The safetensors header reader of the PyTorch plugin, which needs no libtorch: lengths checked
// against the file before anything else is read, ranges that must tile the data section, and
// messages that stay printable UTF-8 whatever the file holds.
#include "ai/torch_plugin/safetensors_header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace velmora::torch_plugin {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// Builds safetensors headers as strings and passes them to the parser and the length check, then
// compares the entries or the error text. le64 writes a length as eight bytes, lowest first;
// tensor writes one JSON member, and parse puts the members in braces. The data section is given
// just as a size, so no file is needed. Bad input must throw std::runtime_error, and a call that
// returns instead is recorded as a failure.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The shape is inserted as raw JSON and nothing is checked here, so a case can state offsets that
// contradict it. An F32 element takes 4 bytes: shape [2] needs 8, which the range 0 to 8 fits, its
// end being exclusive.
std::string tensor(const std::string& name, const std::string& shape, std::uint64_t begin,
                   std::uint64_t end, const std::string& dtype = "F32") {
  return "\"" + name + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape +
         ",\"data_offsets\":[" + std::to_string(begin) + "," + std::to_string(end) + "]}";
}

std::vector<SafetensorsEntry> parse(const std::string& tensors, std::uint64_t data_size) {
  return parse_safetensors_header("{" + tensors + "}", data_size, "'m'");
}

// The tensor a fills bytes 0 to 16 (2 x 2 x 4) and b fills 16 to 24, although b is listed first.
// The empty tensor takes no bytes at 24, and __metadata__ is not counted as a tensor, which leaves
// three entries.
TEST(SafetensorsHeaderTest, ReadsTensorsThatTileTheDataInAnyOrder) {
  const auto entries =
      parse(tensor("b", "[2]", 16, 24) + "," + tensor("a", "[2,2]", 0, 16) + "," +
                tensor("empty", "[0]", 24, 24) + ",\"__metadata__\":{\"format\":\"pt\"}",
            24);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "b");  // file order
  EXPECT_EQ(entries[1].shape, (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(entries[1].begin, 0u);
  EXPECT_EQ(entries[1].end, 16u);
}

TEST(SafetensorsHeaderTest, RefusesRangesThatDoNotTileTheDataExactly) {
  struct Case {
    const char* name;
    std::string tensors;
    std::uint64_t data_size;
    const char* error;
  };
  // Each case breaks one rule. In the overflow case 4294967296 is 2^32, so the product of the two
  // sizes is 2^64, which wraps to 0 in 64 bits and would then agree with the empty range 0 to 0.
  // In the gap case a ends at 8 and b begins at 12.
  const std::vector<Case> cases = {
      {"every tensor at offset 0", tensor("a", "[2]", 0, 8) + "," + tensor("b", "[2]", 0, 8), 16,
       "overlaps"},
      {"offsets shifted by 4 bytes", tensor("a", "[2]", 4, 12) + "," + tensor("b", "[2]", 12, 20),
       20, "gap of 4 bytes"},
      {"overlapping by 4 bytes", tensor("a", "[2]", 0, 8) + "," + tensor("b", "[2]", 4, 12), 12,
       "overlaps"},
      {"a gap between two tensors", tensor("a", "[2]", 0, 8) + "," + tensor("b", "[2]", 12, 20), 20,
       "gap"},
      {"bytes left over at the end", tensor("a", "[2]", 0, 8), 12, "4 bytes that no tensor"},
      {"a range past the data", tensor("a", "[4]", 0, 16), 8, "outside the file"},
      {"a range that does not match the shape", tensor("a", "[3]", 0, 8), 8, "do not match"},
      {"a shape whose size overflows", tensor("a", "[4294967296,4294967296]", 0, 0), 0,
       "do not match"},
      {"an unknown type", tensor("a", "[2]", 0, 8, "F8"), 8, "unknown type"},
      {"a negative offset", "\"a\":{\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[-8,0]}", 8,
       "not a list of integers"},
      {"no data_offsets", "\"a\":{\"dtype\":\"F32\",\"shape\":[2]}", 8, "lacks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(c.tensors, c.data_size);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
}

TEST(SafetensorsHeaderTest, HeaderLengthIsCheckedAgainstTheFileFirst) {
  const std::uint64_t two_gib = std::uint64_t(2) << 30;
  struct Case {
    const char* name;
    std::string first_bytes;
    std::uint64_t file_size;
    const char* error;
  };
  // In the 2 GiB case the header plus its 8 length bytes fills the file exactly, so the refusal
  // has to come from a size limit and not from the file's end. For the largest length, adding 8
  // would wrap around to 7, which is less than the file size of 64.
  const std::vector<Case> cases = {
      {"shorter than the length", "\x01\x02"s, 2, "too short"},
      {"a header past the end", le64(100), 50, "reaches past the end"},
      {"a 2 GiB header in a 2 GiB file", le64(two_gib - 8), two_gib, "beyond the"},
      {"the largest length", le64(~std::uint64_t(0)), 64, "beyond the"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      safetensors_header_length(c.first_bytes, c.file_size, "'m'");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
  // The 42 header bytes and the 8 length bytes make exactly 50, the smallest file that can hold
  // this header.
  EXPECT_EQ(safetensors_header_length(le64(42), 50, "'m'"), 42u);
}

TEST(SafetensorsHeaderTest, MessagesAboutBadHeadersAreUtf8WithRawBytesEscaped) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"invalid UTF-8 after a value", "{\"a\":\xff\xfe\x80}"},
      {"a line break and controls", "{\"a\":1,\n\x01\x1b[2J\r\n2026-01-01 - CRITICAL - forged}"},
      {"a cut sequence", "{\"\xe5\xbc"},
  };
  for (const auto& [name, header] : cases) {
    SCOPED_TRACE(name);
    try {
      parse_safetensors_header(header, 0, "'m'");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_TRUE(is_valid_utf8(message)) << message;
      // A raw line break in the message could start a new line in a log, and an escape byte could
      // control a terminal.
      EXPECT_EQ(message.find_first_of("\n\r\x01\x1b"s), std::string::npos) << message;
      EXPECT_THAT(message, HasSubstr("not valid JSON"));
    }
  }
  // Valid multi-byte characters pass through unchanged, while the stray byte 0xff, the newline and
  // the delete character become visible \xNN text.
  EXPECT_EQ(escape_bytes("张三\xff\n\x7f ok"), "张三\\xff\\x0a\\x7f ok");
}

}  // namespace
}  // namespace velmora::torch_plugin
