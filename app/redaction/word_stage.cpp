// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/word_stage.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/thread_scratch.h"
#include "redaction/mask_counts.h"

namespace velmora {
namespace {

// The words of one map as an Aho-Corasick automaton: one scan of a text tells which words occur
// in it, whatever the size of the table. Built once per map content and shared between threads;
// immutable once built.
class WordAutomaton {
 public:
  explicit WordAutomaton(const WordMap& words) {
    nodes_.emplace_back();
    std::uint32_t index = 0;
    for (const auto& [word, replacement] : words) {
      if (!word.empty()) add(word, index);
      longest_ = std::max(longest_, word.size());
      ++index;
    }
    link();
  }

  std::size_t longest_word() const { return longest_; }
  std::size_t node_count() const { return nodes_.size(); }

  // Calls found(entry) for the map entries whose words occur in `text`; an entry may be reported
  // more than once. `seen` (one slot per node, all below `epoch` on the first call) keeps a node's
  // outputs from being walked twice in one scan.
  template <typename Found>
  void scan(std::u32string_view text, std::vector<std::uint32_t>& seen, std::uint32_t epoch,
            Found&& found) const {
    std::uint32_t state = 0;
    for (const char32_t c : text) {
      state = next(state, c);
      for (std::uint32_t n = nodes_[state].has_output ? state : nodes_[state].output_link;
           n != 0 && seen[n] != epoch; n = nodes_[n].output_link) {
        seen[n] = epoch;
        if (nodes_[n].entry != kNone) found(nodes_[n].entry);
      }
    }
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct Node {
    std::uint32_t fail = 0;
    std::uint32_t output_link = 0;  // nearest node on the fail chain that ends a word; 0: none
    std::uint32_t entry = kNone;    // the entry whose word ends here
    bool has_output = false;
  };

  // Goto edges in one open-addressing table keyed by (node, character): the alphabet is all of
  // Unicode, far too wide for per-node arrays.
  struct Edge {
    std::uint64_t key = UINT64_MAX;
    std::uint32_t child = 0;
  };
  static std::uint64_t key(std::uint32_t node, char32_t c) {
    return (static_cast<std::uint64_t>(node) << 32) | static_cast<std::uint64_t>(c);
  }
  std::size_t slot_of(std::uint64_t k) const {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  std::uint32_t child(std::uint32_t node, char32_t c) const {
    const std::uint64_t k = key(node, c);
    for (std::size_t i = slot_of(k);; i = (i + 1) & mask_) {
      const Edge& e = edges_[i];
      if (e.key == k) return e.child;
      if (e.key == UINT64_MAX) return kNone;
    }
  }

  std::uint32_t next(std::uint32_t state, char32_t c) const {
    for (;;) {
      if (const std::uint32_t to = child(state, c); to != kNone) return to;
      if (state == 0) return 0;
      state = nodes_[state].fail;
    }
  }

  void add(const std::u32string& word, std::uint32_t entry) {
    std::uint32_t node = 0;
    for (const char32_t c : word) {
      auto [it, inserted] = pending_.try_emplace(key(node, c), 0);
      if (inserted) {
        it->second = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        children_.resize(nodes_.size());
        children_[node].emplace_back(c, it->second);
      }
      node = it->second;
    }
    nodes_[node].entry = entry;
    nodes_[node].has_output = true;
  }

  // Fills the edge table, then the fail and output links breadth first.
  void link() {
    std::size_t capacity = 16;
    shift_ = 60;
    while (capacity < pending_.size() * 2) {
      capacity *= 2;
      --shift_;
    }
    edges_.assign(capacity, Edge{});
    mask_ = capacity - 1;
    for (const auto& [k, to] : pending_) {
      std::size_t i = slot_of(k);
      while (edges_[i].key != UINT64_MAX) i = (i + 1) & mask_;
      edges_[i] = Edge{k, to};
    }
    pending_.clear();
    children_.resize(nodes_.size());
    std::queue<std::uint32_t> queue;
    for (const auto& [c, to] : children_[0]) queue.push(to);
    while (!queue.empty()) {
      const std::uint32_t node = queue.front();
      queue.pop();
      for (const auto& [c, to] : children_[node]) {
        std::uint32_t f = nodes_[node].fail;
        std::uint32_t target = kNone;
        for (;;) {
          target = child(f, c);
          if (target != kNone || f == 0) break;
          f = nodes_[f].fail;
        }
        nodes_[to].fail = target == kNone ? 0 : target;
        const Node& fail = nodes_[nodes_[to].fail];
        nodes_[to].output_link = fail.has_output ? nodes_[to].fail : fail.output_link;
        queue.push(to);
      }
    }
    children_.clear();
    children_.shrink_to_fit();
  }

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::size_t mask_ = 0;
  int shift_ = 60;
  std::size_t longest_ = 0;
  // Only while building.
  std::unordered_map<std::uint64_t, std::uint32_t> pending_;
  std::vector<std::vector<std::pair<char32_t, std::uint32_t>>> children_;
};

// The automata of the last few maps used: the filter masks every piece of a document with the
// same map, and a new map (a saved table) replaces the old one.
std::shared_ptr<const WordAutomaton> automaton_for(const WordMap& words) {
  static std::mutex mutex;
  static std::vector<std::pair<std::uint64_t, std::shared_ptr<const WordAutomaton>>> cache;
  constexpr std::size_t kKept = 2;
  {
    std::lock_guard lock(mutex);
    for (const auto& [version, automaton] : cache) {
      if (version == words.version()) return automaton;
    }
  }
  auto built = std::make_shared<const WordAutomaton>(words);
  std::lock_guard lock(mutex);
  cache.emplace(cache.begin(), words.version(), built);
  if (cache.size() > kKept) cache.pop_back();
  return built;
}

// Per-thread scratch of the scans: one slot per automaton node.
struct ScanScratch {
  const WordAutomaton* owner = nullptr;
  std::vector<std::uint32_t> seen;
  std::uint32_t epoch = 0;

  std::uint32_t begin(const WordAutomaton& automaton) {
    if (owner != &automaton || seen.size() != automaton.node_count() || epoch == UINT32_MAX) {
      owner = &automaton;
      seen.assign(automaton.node_count(), 0);
      epoch = 0;
    }
    return ++epoch;
  }
};

// One entry's pass over `text`. Returns false, leaving everything as it was, when the word does
// not occur. `inserted` receives where each replacement stands in the new text.
bool replace_word(std::u32string& text, const std::u32string& word,
                  const std::u32string& replacement, std::vector<MaskSpan>& pass,
                  std::vector<std::pair<std::size_t, std::size_t>>& inserted) {
  std::size_t pos = text.find(word);
  if (pos == std::u32string::npos) return false;
  const std::u32string mask =
      is_blank(replacement) ? std::u32string(word.size(), U'*') : replacement;
  std::u32string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; pos != std::u32string::npos; pos = text.find(word, from)) {
    out.append(text, from, pos - from);
    inserted.emplace_back(out.size(), out.size() + mask.size());
    out += mask;
    from = pos + word.size();
    pass.push_back(MaskSpan{pos, from, mask, std::string(MaskCounts::kWordTable)});
  }
  out.append(text, from, std::u32string::npos);
  text = std::move(out);
  return true;
}

}  // namespace

// Each entry in map order replaces its occurrences in the text the earlier entries left. An
// entry's word can occur there only if it occurs in the original text or overlaps a replacement
// an earlier entry made: the text between replacements is original text, unchanged. So the
// automaton finds the entries of the original text once, and after each pass only the
// surroundings of its replacements (as far as the longest word reaches) are scanned again; every
// other entry is known to replace nothing and is passed over. The entries found are then applied
// exactly as a plain pass over every entry would, in map order.
WordStageResult apply_word_stage(std::u32string text, const WordMap& words) {
  WordStageResult result;
  if (words.empty()) {
    result.text = std::move(text);
    return result;
  }
  const std::shared_ptr<const WordAutomaton> automaton = automaton_for(words);
  ScanScratch& scratch = thread_scratch<ScanScratch>();
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> candidates;
  const auto found = [&](std::uint32_t entry) { candidates.push(entry); };
  automaton->scan(text, scratch.seen, scratch.begin(*automaton), found);
  if (candidates.empty()) {
    result.text = std::move(text);
    return result;
  }

  const auto entries = words.begin();
  const std::size_t reach = automaton->longest_word() - 1;
  std::vector<std::pair<std::size_t, std::size_t>> inserted;
  std::int64_t done = -1;  // the last entry applied or passed over
  while (!candidates.empty()) {
    const std::uint32_t entry = candidates.top();
    candidates.pop();
    if (static_cast<std::int64_t>(entry) <= done) continue;  // reported twice, or already passed
    done = entry;
    const auto& [word, replacement] = entries[entry];
    std::vector<MaskSpan> pass;
    inserted.clear();
    if (!replace_word(text, word, replacement, pass, inserted)) continue;
    result.replaced += pass.size();
    result.passes.push_back(std::move(pass));
    // Later entries that the new text may hold across or inside a replacement.
    const std::uint32_t epoch = scratch.begin(*automaton);
    const auto scan_window = [&](std::size_t from, std::size_t to) {
      automaton->scan(std::u32string_view(text).substr(from, to - from), scratch.seen, epoch,
                      [&](std::uint32_t later) {
                        if (later > entry) candidates.push(later);
                      });
    };
    // Windows that overlap or touch are scanned as one, so that no word across a seam is missed.
    std::size_t window_from = 0;
    std::size_t window_to = 0;
    for (const auto& [start, end] : inserted) {
      const std::size_t from = start > reach ? start - reach : 0;
      const std::size_t to = std::min(text.size(), end + reach);
      if (window_to != 0 && from <= window_to) {
        window_to = std::max(window_to, to);
        continue;
      }
      if (window_to != 0) scan_window(window_from, window_to);
      window_from = from;
      window_to = to;
    }
    if (window_to != 0) scan_window(window_from, window_to);
  }
  result.text = std::move(text);
  return result;
}

}  // namespace velmora
