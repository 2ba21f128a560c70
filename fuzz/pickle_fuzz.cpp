// SPDX-License-Identifier: AGPL-3.0-or-later
// The PyTorch plugin's restricted unpickler on arbitrary bytes, read as the legacy checkpoint
// layout reads them: one pickle after another while bytes are left. A pickle that is accepted
// must be a finite tree-or-shared value (no value holds itself) whose recorded depth is the true
// one and within the bound, and reading must end inside the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/torch_plugin/pickle_reader.h"
#include "fuzz_support.h"

namespace {

using velmora::fuzz::fail;
using velmora::torch_plugin::max_pickle_depth;
using velmora::torch_plugin::PickleValue;
using velmora::torch_plugin::PickleValuePtr;

// Storage references become storages named by their third item when it is a text.
PickleValuePtr load_storage(const PickleValuePtr& pid) {
  if (pid->kind != PickleValue::Kind::tuple || pid->items.size() < 3) {
    throw std::runtime_error("not a storage reference");
  }
  auto s = std::make_shared<PickleValue>();
  s->kind = PickleValue::Kind::storage;
  s->storage_type = "torch.FloatStorage";
  s->storage_key = pid->items[2]->text;
  s->storage_numel = 4;
  return s;
}

// The true depth of `v`, checked against what it records; fails on a value that holds itself.
// Recursion is safe here: the reader bounds the depth, which this checks.
int true_depth(const PickleValue* v, std::unordered_map<const PickleValue*, int>& done,
               std::unordered_map<const PickleValue*, bool>& on_path, int level) {
  if (level > max_pickle_depth) fail("a value lies deeper than the bound");
  if (on_path[v]) fail("a value holds itself");
  if (const auto it = done.find(v); it != done.end()) return it->second;
  on_path[v] = true;
  int depth = 1;
  for (const auto& child : v->items) {
    if (!child) fail("a null item");
    depth = std::max(depth, true_depth(child.get(), done, on_path, level + 1) + 1);
  }
  on_path[v] = false;
  if (depth != v->depth) {
    fail("recorded depth " + std::to_string(v->depth) + ", true depth " + std::to_string(depth));
  }
  if (!v->items.empty() && v->kind != PickleValue::Kind::tuple &&
      v->kind != PickleValue::Kind::list && v->kind != PickleValue::Kind::dict &&
      v->kind != PickleValue::Kind::tensor) {
    fail("a plain value holds items");
  }
  done.emplace(v, depth);
  return depth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = velmora::fuzz::as_bytes(data, size);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t before = pos;
    PickleValuePtr root;
    try {
      root = velmora::torch_plugin::read_pickle(bytes, pos, load_storage);
    } catch (const std::runtime_error&) {
      return 0;
    }
    if (pos <= before || pos > bytes.size()) fail("reading did not move forward inside the input");
    std::unordered_map<const PickleValue*, int> done;
    std::unordered_map<const PickleValue*, bool> on_path;
    true_depth(root.get(), done, on_path, 1);
  }
  return 0;
}
