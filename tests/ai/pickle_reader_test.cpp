// SPDX-License-Identifier: AGPL-3.0-or-later
// The restricted unpickler of the PyTorch plugin, on hand-made pickles: what a state dict needs is
// read, anything that would build another object is refused, and a damaged pickle fails cleanly.
#include "ai/torch_plugin/pickle_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velmora::torch_plugin {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;
using Kind = PickleValue::Kind;

// Storage references become storages of 4 floats named by their key.
PickleValuePtr load_storage(const PickleValuePtr& pid) {
  auto s = std::make_shared<PickleValue>();
  s->kind = Kind::storage;
  s->storage_type = "torch.FloatStorage";
  // A persistent id is the tuple (marker, storage type, key, device, element count), so the key is
  // item 2. A shorter tuple gives an empty key instead of a read past its end.
  s->storage_key = pid->items.size() > 2 ? pid->items[2]->text : "";
  // Matches the count written in state_dict(), whose view needs elements 1 and 2.
  s->storage_numel = 4;
  return s;
}

// Also checks that reading stops right after the final STOP opcode, with no byte left over. When
// read_pickle throws, the exception passes through to the caller and this check does not run.
PickleValuePtr read(const std::string& bytes) {
  std::size_t pos = 0;
  PickleValuePtr v = read_pickle(bytes, pos, load_storage);
  EXPECT_EQ(pos, bytes.size());
  return v;
}

// The length is a 4-byte little-endian count of bytes, so "w" becomes X, 01 00 00 00, w.
std::string unicode(const std::string& s) {  // BINUNICODE
  std::string out = "X";
  for (int i = 0; i < 4; ++i) out += static_cast<char>((s.size() >> (8 * i)) & 0xff);
  return out + s;
}

// OrderedDict([("w", _rebuild_tensor_v2(storage "0", 1, (2,), (1,), False, OrderedDict()))]) as
// torch.save writes it (protocol 2).
std::string state_dict() {
  // Pieces with a zero byte need the s suffix, since a plain literal would end at that byte. The
  // break after \x80\x02 matters too: c is a hex digit and would be read as part of the escape. In
  // the last line K\x04 is the element count, tQ closes the persistent id and loads it, and then
  // come the offset 1, the sizes (2,) and the strides (1,).
  return std::string("\x80\x02") + "ccollections\nOrderedDict\nq\x00)Rq\x01("s + unicode("w") +
         "ctorch._utils\n_rebuild_tensor_v2\nq\x02((" + unicode("storage") +
         "ctorch\nFloatStorage\n" + unicode("0") + unicode("cpu") +
         "K\x04tQK\x01K\x02\x85K\x01\x85" + "\x89h\x00)Rtq\x03Rq\x04u}b."s;
}

TEST(PickleReaderTest, ReadsAStateDictOfTensorViews) {
  const PickleValuePtr root = read(state_dict());
  ASSERT_EQ(root->kind, Kind::dict);
  // A dict's items hold keys and values in turn, so one entry makes two items.
  ASSERT_EQ(root->items.size(), 2u);
  EXPECT_EQ(root->items[0]->text, "w");
  const PickleValue& t = *root->items[1];
  ASSERT_EQ(t.kind, Kind::tensor);
  EXPECT_EQ(t.offset, 1);
  EXPECT_EQ(t.sizes, std::vector<std::int64_t>{2});
  EXPECT_EQ(t.strides, std::vector<std::int64_t>{1});
  // The storage a tensor views is its first item.
  EXPECT_EQ(t.items[0]->storage_key, "0");
}

TEST(PickleReaderTest, ReadsPlainValuesOfEveryWidth) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t integer;
  };
  // Numbers are little-endian two's complement: 01 02 is 0x0201, fe ff ff ff is -2, and eight
  // bytes ending in 40 give 2 to the power 62. In the protocol 4 row \x94 stores 7 as memo 0, \x30
  // pops it and h\x00 fetches it again; the pop is written as \x30 because a plain 0 would extend
  // the escape before it.
  const std::vector<Case> cases = {
      {"BININT1", "\x80\x02K\xff.", 255},
      {"BININT2", "\x80\x02M\x01\x02.", 0x0201},
      {"BININT negative", "\x80\x02J\xfe\xff\xff\xff."s, -2},
      {"LONG1 negative", "\x80\x02\x8a\x01\xff."s, -1},
      {"LONG1 eight bytes", "\x80\x02\x8a\x08\x00\x00\x00\x00\x00\x00\x00\x40."s,
       std::int64_t(1) << 62},
      {"memoized by protocol 4", "\x80\x04K\x07\x94\x30h\x00."s, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PickleValuePtr v = read(c.bytes);
    ASSERT_EQ(v->kind, Kind::integer);
    EXPECT_EQ(v->integer, c.integer);
  }
  // Ten bytes, as the legacy format's magic number: kept as bytes.
  const PickleValuePtr big = read(std::string("\x80\x02\x8a\x0a") + "0123456789" + ".");
  // Ten bytes do not fit in a 64-bit integer, so the value gets a kind of its own and keeps its
  // bytes in the order read.
  EXPECT_EQ(big->kind, Kind::big_integer);
  EXPECT_EQ(big->text, "0123456789");
}

TEST(PickleReaderTest, RefusesWhatWouldBuildOrRunSomethingElse) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // A refused global is reported by its quoted name, a refused opcode by its hex value, so INST,
  // the letter i, appears as 0x69. The torch.load row ends without calling anything: naming the
  // function is enough to be refused.
  const std::vector<Case> cases = {
      {"os.system by GLOBAL",
       "\x80\x02"
       "cposix\nsystem\n" +
           unicode("id") + "\x85R.",
       "'posix.system'"},
      {"eval by STACK_GLOBAL", "\x80\x04" + unicode("builtins") + unicode("eval") + "\x93.",
       "'builtins.eval'"},
      {"a torch function",
       "\x80\x02"
       "ctorch\nload\n.",
       "'torch.load'"},
      {"INST", "\x80\x02(ios\nsystem\n.", "opcode 0x69"},
      {"OBJ", "\x80\x02(o.", "opcode 0x6f"},
      {"NEWOBJ", "\x80\x02\x81.", "opcode 0x81"},
      {"EXT1", "\x80\x02\x82\x01.", "opcode 0x82"},
      {"text persistent id", "\x80\x02P0\n.", "opcode 0x50"},
      {"OrderedDict with arguments",
       "\x80\x02"
       "ccollections\nOrderedDict\nK\x01\x85R.",
       "OrderedDict is given arguments"},
      {"tensor without a storage",
       "\x80\x02"
       "ctorch._utils\n_rebuild_tensor_v2\n(K\x01K\x00)\x29tR."s,
       "not given a storage"},
      {"calling a storage type",
       "\x80\x02"
       "ctorch\nFloatStorage\n)R.",
       "cannot be called"},
      {"protocol 6", "\x80\x06N.", "protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read(c.bytes);
      // Records the failure and lets the loop go on; FAIL() would return and skip the remaining
      // rows.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
}

TEST(PickleReaderTest, DamagedPicklesFailWithoutReadingPastTheirEnd) {
  // N is the innermost value, and each \x85 wraps the top of the stack in a tuple of one, so a
  // short pickle reaches a depth of 100000.
  std::string deep = "\x80\x02N";
  for (int i = 0; i < 100000; ++i) deep += "\x85";  // a tuple in a tuple in a tuple ...
  deep += ".";
  const std::string whole = state_dict();
  // In the row with too long a text the length bytes ff ff 00 00 promise 65535 bytes where three
  // are left. The cut state dict ends before its STOP.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no STOP", "\x80\x02N"},
      {"text longer than the pickle", "\x80\x02X\xff\xff\x00\x00ab."s},
      {"unknown memo", "\x80\x02h\x05."},
      {"empty stack", "\x80\x02."},
      {"leftover values", "\x80\x02NN."},
      {"no mark", "\x80\x02NNt."},
      {"SETITEMS on a list", "\x80\x02](NNu."},
      {"APPEND on a dict", "\x80\x02}Na."},
      {"nested too deeply", deep},
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::size_t pos = 0;
    EXPECT_THROW(read_pickle(bytes, pos, load_storage), std::runtime_error);
  }
}

// The 4-byte index that the opcode j, a fetch from the memo, expects.
std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// A chain of lists in which each list is put inside the one before and only then given the next:
// the depth of a list grows after it was nested, through the memo.
std::string nested_after_the_fact(std::uint32_t levels) {
  // Each round fetches list i-1, makes list i and stores it as memo i, appends it with a and pops
  // list i-1 with 0. List 0 stays at the bottom of the stack as the result. The piece "a0" stands
  // apart because a is a hex digit.
  std::string out = "\x80\x04]\x94";
  for (std::uint32_t i = 1; i <= levels; ++i) out += "j" + le32(i - 1) + "]\x94" + "a0";
  return out + ".";
}

TEST(PickleReaderTest, RefusesContainersThatGrowAfterNestingAndValuesThatHoldThemselves) {
  const std::size_t budget = max_pickle_values;
  // A value that held itself would be a cycle of shared pointers, which is never freed. The last
  // three rows pass different limits: the list and its N's are one value too many, the DUPs repeat
  // references to a single None, and \x94 stores that None once too often.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a million levels nested through the memo", nested_after_the_fact(1000000)},
      {"a list appended to itself",
       "\x80\x04]\x94h\x00"
       "a."s},
      {"a list appended to itself through DUP", "\x80\x04]2a."s},
      {"a dict set into itself",
       "\x80\x04}\x94K\x01h\x00"
       "s."s},
      {"two lists holding each other",
       "\x80\x04]\x94]\x94h\x00h\x01"
       "a0h\x01h\x00"
       "a0."s},
      {"more values than the budget", "\x80\x04](" + std::string(budget, 'N') + "e."},
      {"more references than the budget", "\x80\x04(N" + std::string(budget, '2') + "l."},
      {"more memo entries than the budget", "\x80\x04N" + std::string(budget + 1, '\x94') + "."},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::size_t pos = 0;
    EXPECT_THROW(read_pickle(bytes, pos, load_storage), std::runtime_error);
  }
  std::size_t pos = 0;
  try {
    // Three levels are too few for a depth limit to matter, so the message must come from the
    // growth rule. List 1 goes into list 0 first; adding list 2 to list 1 is then refused.
    read_pickle(nested_after_the_fact(3), pos, load_storage);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("grows after it was put inside another"));
  }
}

TEST(PickleReaderTest, OneValueMayBeHeldInManyPlaces) {
  // (l, l) for one memoized list l = [None], and a list filled before it is nested.
  const PickleValuePtr pair = read(
      "\x80\x04]\x94N"
      "ah\x00\x86."s);
  ASSERT_EQ(pair->kind, Kind::tuple);
  ASSERT_EQ(pair->items.size(), 2u);
  // Compares pointers: the tuple holds the same list twice, not two equal copies.
  EXPECT_EQ(pair->items[0], pair->items[1]);
  // None counts 1, the list around it 2 and the tuple 3; holding the list twice adds nothing.
  EXPECT_EQ(pair->depth, 3);
  // The inner list receives None before it goes into the outer one, so neither grows after nesting
  // and the pickle is accepted.
  const PickleValuePtr nested = read("\x80\x04]]Naa."s);
  EXPECT_EQ(nested->depth, 3);
}

}  // namespace
}  // namespace velmora::torch_plugin
