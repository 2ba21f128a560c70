// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/store_problem.h"

namespace velmora {

// The exempt terms as they were at one moment: later edits of the user list do not change it.
// Cheap to take and to copy (the user set is shared, never edited in place); it borrows the
// built-in set from its WhitelistManager, which must outlive it.
class WhitelistSnapshot {
 public:
  // Whether the trimmed text equals a user or a built-in term exactly.
  bool is_whitelisted(std::u32string_view text) const;

 private:
  friend class WhitelistManager;
  std::shared_ptr<const std::unordered_set<std::u32string>> user_;
  const std::unordered_set<std::u32string>* system_ = nullptr;
};

// The terms exempt from the entity stage: the user's own list ("whitelist.json" in the
// configuration directory) and the built-in lists among the resources. `is_whitelisted` may run on
// the worker thread while the GUI thread edits: each test sees an edit wholly done or not begun.
class WhitelistManager {
 public:
  // Reads the user list from the configuration directory and the built-in lists from the
  // resources directory, logging what the files gave (a missing or unreadable file is an empty
  // list, never a failure). Throws std::filesystem::filesystem_error when the configuration
  // directory cannot be created.
  WhitelistManager();
  // Same, with the resources directory given (tests).
  explicit WhitelistManager(const std::filesystem::path& resources_dir);

  WhitelistManager(const WhitelistManager&) = delete;
  WhitelistManager& operator=(const WhitelistManager&) = delete;

  // Whether the trimmed text equals a user or a built-in term exactly.
  bool is_whitelisted(std::u32string_view text) const;

  // Adds the trimmed term and saves (also when it was present); an empty or blank term changes
  // nothing and writes nothing. Throws what the save throws, with the term already in the set.
  void add_term(std::u32string_view term);

  // Removes the untrimmed term and saves when it is in the user set; otherwise does nothing (terms
  // of the built-in lists cannot be removed). Throws what the save throws, the term already gone.
  void remove_term(std::u32string_view term);

  // Writes the user set, sorted, to "whitelist.json", replacing it atomically; does not create the
  // configuration directory. A user file that failed to load is first copied aside (logged).
  // Logs ERROR "Error saving user whitelist: {error}" and rethrows velmora::Error on failure.
  void save_user_whitelist();

  // The user and the built-in terms as they are now, for a run that must see one list throughout.
  WhitelistSnapshot snapshot() const;

  // A snapshot of the user set, in code-point order.
  std::vector<std::u32string> user_whitelist() const;
  // A snapshot of the built-in set, in code-point order.
  std::vector<std::u32string> system_whitelist() const;

  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::filesystem::path& user_whitelist_file() const { return user_whitelist_file_; }
  const std::filesystem::path& system_whitelist_file() const { return system_whitelist_file_; }
  const std::filesystem::path& legal_whitelist_file() const { return legal_whitelist_file_; }

  // Why the user file did not load and where its content was kept, while the user set in use is
  // the empty stand-in (until a save of a non-empty set); nullopt otherwise.
  std::optional<StoreProblem> store_problem() const;

  // The user file's texts; empty, silently, when it is missing; empty with ERROR "Error loading
  // user whitelist: {error}" when it cannot be read (a folder or dangling link at the name
  // included) or parsed; empty without a log line when it holds something other than an array. A
  // leading UTF-8 byte-order mark is read past. A file that gave the empty set this way is copied
  // aside at once (logged at WARNING) and recorded as the store's problem; one whose array also
  // held non-texts is copied aside before the first save drops them.
  std::unordered_set<std::u32string> _load_user_whitelist();
  // The union of both built-in files, each logged: INFO with its element count, WARNING with its
  // path when missing, ERROR when unreadable (the other file is read all the same).
  std::unordered_set<std::u32string> _load_system_whitelist();

 private:
  std::filesystem::path config_dir_;
  std::filesystem::path user_whitelist_file_;
  std::filesystem::path system_whitelist_file_;
  std::filesystem::path legal_whitelist_file_;

  void _set_aside_unloaded_file();

  // Guards the pointer user_whitelist_; the set it points to is never changed (an edit swaps in
  // an edited copy), so snapshots can share it.
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const std::unordered_set<std::u32string>> user_whitelist_;
  std::unordered_set<std::u32string> system_whitelist_;  // never changes after construction

  std::mutex save_mutex_;       // one save at a time; guards unloaded_file_ after construction
  bool unloaded_file_ = false;  // the user file on disk holds content not yet copied aside
  mutable std::mutex problem_mutex_;
  std::optional<StoreProblem> problem_;
};

}  // namespace velmora
