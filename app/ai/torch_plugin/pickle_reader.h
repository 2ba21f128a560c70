// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::torch_plugin {

// One value of a checkpoint's pickle. Only what a saved state dict is made of exists here: plain
// values, containers, the names of the few callables a state dict refers to, and the storages and
// tensor views they build. Nothing is ever imported or executed to make one.
struct PickleValue {
  enum class Kind {
    none,
    boolean,
    integer,
    big_integer,
    floating,
    text,
    bytes,
    tuple,
    list,
    dict,
    global,
    storage,
    tensor
  };
  Kind kind = Kind::none;
  std::int64_t integer = 0;  // boolean and integer
  double floating = 0;
  std::string text;  // text, bytes, big_integer (little-endian two's complement), global "mod.name"
  std::vector<std::shared_ptr<PickleValue>> items;  // tuple, list; dict as key, value, key, ...
  // storage: its element type ("FloatStorage"), its key among the file's records, its element count
  std::string storage_type;
  std::string storage_key;
  std::int64_t storage_numel = 0;
  // tensor: a view over `items[0]` (a storage)
  std::int64_t offset = 0;
  std::vector<std::int64_t> sizes;
  std::vector<std::int64_t> strides;
  int depth = 1;  // nesting depth, bounded so that a crafted file cannot exhaust the stack
  // Set once the value is inside another one; from then on it cannot grow, so that `depth` stays
  // true for every container that holds it and no value can come to hold itself.
  bool contained = false;
};
using PickleValuePtr = std::shared_ptr<PickleValue>;

// Deeper than any state dict (a dict of tuples of small tuples); the values are freed
// recursively, one stack frame per level.
inline constexpr int max_pickle_depth = 64;
// Values and references to them that one pickle may make: a bert-base state dict makes a few
// thousand, and each costs a few hundred bytes.
inline constexpr std::size_t max_pickle_values = std::size_t(1) << 20;

// Turns the persistent id of a storage reference into a storage value; throws to refuse it.
using PersistentLoad = std::function<PickleValuePtr(const PickleValuePtr& pid)>;

// Reads one pickle (up to and including its STOP opcode) from `data` at `pos`, and advances `pos`
// past it. Accepts the opcodes of protocols 2 to 4 that plain data needs, and the globals
// collections.OrderedDict, torch._utils._rebuild_tensor_v2 and _rebuild_parameter, and the torch
// storage types; anything that would construct another object is refused. Values nest at most
// max_pickle_depth deep and one pickle makes at most max_pickle_values of them; a container that
// grows after it was put inside another (through the memo or a duplicate), and so a value that
// holds itself, is refused. Throws std::runtime_error describing the first thing it cannot accept
// or a pickle cut short.
PickleValuePtr read_pickle(std::string_view data, std::size_t& pos,
                           const PersistentLoad& persistent_load);

}  // namespace velmora::torch_plugin
