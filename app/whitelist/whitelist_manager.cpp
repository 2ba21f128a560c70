// SPDX-License-Identifier: AGPL-3.0-or-later
#include "whitelist/whitelist_manager.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "common/directories.h"
#include "common/error.h"
#include "common/json_file.h"
#include "common/logger.h"
#include "common/text.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// The log lines of one built-in file.
struct BuiltInMessages {
  // The element count goes between the first two texts: a list of 12 gives "Loaded 12 historical
  // figures from system whitelist".
  const char* loaded_before_count;
  const char* loaded_after_count;
  const char* not_found;
  const char* failed;
};

constexpr BuiltInMessages kHistoricalFigures{
    "Loaded ", " historical figures from system whitelist",
    "System whitelist file not found: ", "Error loading historical figures whitelist: "};
constexpr BuiltInMessages kLegalEntities{
    "Loaded ", " legal entities from system whitelist",
    "Legal whitelist file not found: ", "Error loading legal whitelist: "};

// The hash set has no fixed order; sorting a copy makes the saved file and the returned lists come
// out the same for the same terms.
std::vector<std::u32string> sorted(const std::unordered_set<std::u32string>& set) {
  std::vector<std::u32string> items(set.begin(), set.end());
  std::sort(items.begin(), items.end());
  return items;
}

// Adds to what the set already holds, and catches a read or parse failure here so that the caller
// can go on to the next file.
void load_built_in(const fs::path& file, const BuiltInMessages& messages,
                   std::unordered_set<std::u32string>& into) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    logger().warning(messages.not_found + path_text(file));
    return;
  }
  try {
    const StringArray list = parse_string_array(read_file_bytes(file), file);
    if (!list.is_array) return;
    into.insert(list.strings.begin(), list.strings.end());
    // The count is of the array's elements, so duplicates and terms already in the set are
    // included in it.
    logger().info(messages.loaded_before_count + std::to_string(list.element_count) +
                  messages.loaded_after_count);
  } catch (const std::exception& e) {
    logger().error(messages.failed + std::string(e.what()));
  }
}

}  // namespace

WhitelistManager::WhitelistManager() : WhitelistManager(resources_dir()) {}

WhitelistManager::WhitelistManager(const fs::path& resources)
    : config_dir_(_get_config_dir()),
      user_whitelist_file_(config_dir_ / "whitelist.json"),
      system_whitelist_file_(resources / "historical_figures.json"),
      legal_whitelist_file_(resources / "legal_whitelist.json") {
  // From here on the pointer is never null, which is why the edits and `user_whitelist`
  // dereference it unchecked.
  user_whitelist_ =
      std::make_shared<const std::unordered_set<std::u32string>>(_load_user_whitelist());
  system_whitelist_ = _load_system_whitelist();
}

bool WhitelistManager::is_whitelisted(std::u32string_view text) const {
  return snapshot().is_whitelisted(text);
}

WhitelistSnapshot WhitelistManager::snapshot() const {
  WhitelistSnapshot snapshot;
  // Needs no lock: the built-in set does not change once the constructor has finished.
  snapshot.system_ = &system_whitelist_;
  std::shared_lock lock(mutex_);
  // The lock covers just this pointer copy; lookups then run on the shared set without holding up
  // an edit.
  snapshot.user_ = user_whitelist_;
  return snapshot;
}

bool WhitelistSnapshot::is_whitelisted(std::u32string_view text) const {
  const std::u32string key(trim(text));
  return (system_ && system_->count(key)) || (user_ && user_->count(key));
}

void WhitelistManager::add_term(std::u32string_view term) {
  const std::u32string_view trimmed = trim(term);
  if (trimmed.empty()) return;
  {
    std::unique_lock lock(mutex_);
    // The exclusive lock spans both the copy and the swap: two edits starting from the same set
    // would otherwise lose one of the two terms.
    auto edited = std::make_shared<std::unordered_set<std::u32string>>(*user_whitelist_);
    edited->emplace(trimmed);
    user_whitelist_ = std::move(edited);
  }
  // Called after the lock is released, because the save takes `mutex_` again through
  // `user_whitelist` and a shared_mutex cannot be locked twice by one thread.
  save_user_whitelist();
}

void WhitelistManager::remove_term(std::u32string_view term) {
  bool removed = false;
  {
    // Terms from the file are stored as read, so one saved with surrounding blanks is matched by
    // exactly that text.
    const std::u32string key(term);
    std::unique_lock lock(mutex_);
    removed = user_whitelist_->count(key) != 0;
    if (removed) {
      auto edited = std::make_shared<std::unordered_set<std::u32string>>(*user_whitelist_);
      edited->erase(key);
      user_whitelist_ = std::move(edited);
    }
  }
  if (removed) save_user_whitelist();
}

void WhitelistManager::save_user_whitelist() {
  // Saves are serialized and each writes the set as it is when it starts, so the last save to
  // finish always holds the latest edits.
  std::lock_guard save_lock(save_mutex_);
  try {
    // Must come before the write, which replaces the file; if the copy throws, the save stops with
    // the old file still in place.
    _set_aside_unloaded_file();
    const std::vector<std::u32string> terms = user_whitelist();
    write_private_file_atomically(user_whitelist_file_, strings_to_json(terms));
    // Saving an empty set leaves the recorded problem standing.
    if (!terms.empty()) {
      std::lock_guard lock(problem_mutex_);
      problem_.reset();
    }
  } catch (const std::exception& e) {
    logger().error(std::string("Error saving user whitelist: ") + e.what());
    throw;
  }
}

std::vector<std::u32string> WhitelistManager::user_whitelist() const {
  std::shared_lock lock(mutex_);
  return sorted(*user_whitelist_);
}

std::vector<std::u32string> WhitelistManager::system_whitelist() const {
  return sorted(system_whitelist_);
}

std::unordered_set<std::u32string> WhitelistManager::_load_user_whitelist() {
  std::error_code ec;
  // A dangling link or a folder standing at the name is a list that cannot be read, not none.
  if (fs::symlink_status(user_whitelist_file_, ec).type() == fs::file_type::not_found) return {};
  std::unordered_set<std::u32string> terms;
  std::string reason;
  try {
    std::size_t texts = 0;
    const StringArrayShape shape = parse_string_array(
        read_file_bytes(user_whitelist_file_), user_whitelist_file_, [&](std::u32string&& term) {
          // Counts duplicates too, which the set's size would not: ["A", "A", 3] gives 2 texts for
          // 3 elements and is flagged, while ["A", "A"] gives 2 for 2 and is not.
          ++texts;
          terms.insert(std::move(term));
        });
    if (shape.is_array) {
      // Non-texts in the array are dropped by the next save: the file is kept before that.
      if (texts != shape.element_count) unloaded_file_ = true;
      return terms;
    }
    reason = "'" + path_text(user_whitelist_file_) + "' must hold a JSON array of texts";
  } catch (const std::exception& e) {
    logger().error(std::string("Error loading user whitelist: ") + e.what());
    reason = e.what();
  }
  StoreProblem problem{user_whitelist_file_, {}, reason};
  // Set before the copy is tried, so it stays true if the copy throws or the name is not a regular
  // file.
  unloaded_file_ = true;
  try {
    if (fs::is_regular_file(user_whitelist_file_, ec)) {
      problem.kept_aside = set_aside_copy(user_whitelist_file_);
      logger().warning("Kept a copy of '" + path_text(user_whitelist_file_) +
                       "', which could not be loaded, as '" + path_text(problem.kept_aside) + "'");
      unloaded_file_ = false;
    }
  } catch (const std::exception&) {
    // Tried again before the first save replaces the file.
  }
  std::lock_guard lock(problem_mutex_);
  problem_ = std::move(problem);
  // Terms gathered before a parse error are dropped, so a damaged list is never used in part.
  return {};
}

std::unordered_set<std::u32string> WhitelistManager::_load_system_whitelist() {
  std::unordered_set<std::u32string> terms;
  load_built_in(system_whitelist_file_, kHistoricalFigures, terms);
  load_built_in(legal_whitelist_file_, kLegalEntities, terms);
  return terms;
}

// The caller must hold `save_mutex_`, which guards the flag.
void WhitelistManager::_set_aside_unloaded_file() {
  if (!unloaded_file_) return;
  std::error_code ec;
  if (fs::exists(user_whitelist_file_, ec)) {
    const fs::path copy = set_aside_copy(user_whitelist_file_);
    logger().warning("Kept a copy of '" + path_text(user_whitelist_file_) +
                     "', which could not be loaded, as '" + path_text(copy) + "'");
    std::lock_guard lock(problem_mutex_);
    // No problem is recorded when the array loaded but held non-texts; then the warning alone
    // tells of the copy.
    if (problem_) problem_->kept_aside = copy;
  }
  // Not reached when the copy throws, so the next save tries again.
  unloaded_file_ = false;
}

std::optional<StoreProblem> WhitelistManager::store_problem() const {
  std::lock_guard lock(problem_mutex_);
  return problem_;
}

}  // namespace velmora
