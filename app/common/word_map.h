// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

// An insertion-ordered map from word to replacement. Assigning to a key that is already present
// changes its value and keeps its position, the way a JSON object is read in file order.
class WordMap {
 public:
  using Entry = std::pair<std::u32string, std::u32string>;

  WordMap() = default;
  WordMap(std::initializer_list<Entry> entries) {
    for (const auto& [word, replacement] : entries) set(word, replacement);
  }
  WordMap(const WordMap&) = default;
  WordMap& operator=(const WordMap&) = default;
  WordMap(WordMap&& other) noexcept
      : entries_(std::move(other.entries_)),
        index_(std::move(other.index_)),
        version_(other.version_) {
    other.reset();
  }
  WordMap& operator=(WordMap&& other) noexcept {
    if (this == &other) return *this;
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    version_ = other.version_;
    other.reset();
    return *this;
  }

  // Inserts at the end, or replaces the value of an existing key in place.
  void set(std::u32string word, std::u32string replacement) {
    version_ = next_version();
    auto [it, inserted] = index_.try_emplace(word, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(word), std::move(replacement));
    } else {
      entries_[it->second].second = std::move(replacement);
    }
  }

  // The replacement of `word`, or nullptr when it is not in the map.
  const std::u32string* find(const std::u32string& word) const {
    const auto it = index_.find(word);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // Names this content: it changes with every change of the map and is shared only by copies of
  // the same content, so what is derived from a map (the word stage's automaton) can be kept
  // under it.
  std::uint64_t version() const { return version_; }

  friend bool operator==(const WordMap& a, const WordMap& b) { return a.entries_ == b.entries_; }

 private:
  static std::uint64_t next_version() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }
  void reset() noexcept {
    entries_.clear();
    index_.clear();
    version_ = next_version();
  }

  std::vector<Entry> entries_;
  std::unordered_map<std::u32string, std::size_t> index_;
  std::uint64_t version_ = next_version();
};

}  // namespace velmora
