#pragma once

#include <filesystem>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmora {

// The terms exempt from the entity stage: the user's own list ("whitelist.json" in the
// configuration directory) and the built-in lists among the resources. `is_whitelisted` may run on
// the worker thread while the GUI thread edits: each test sees an edit wholly done or not begun.
class WhitelistManager {
 public:
  // Reads the user list from the configuration directory and the built-in lists from the
  // resources directory. Throws when the configuration directory cannot be created.
  WhitelistManager();
  // Same, with the resources directory given (tests).
  explicit WhitelistManager(const std::filesystem::path& resources_dir);

  WhitelistManager(const WhitelistManager&) = delete;
  WhitelistManager& operator=(const WhitelistManager&) = delete;

  // Whether the trimmed text equals a user or a built-in term exactly.
  bool is_whitelisted(std::u32string_view text) const;

  // Adds the trimmed term and saves (also when it was present); an empty or blank term changes
  // nothing. Throws what the save throws, with the term already in the set.
  void add_term(std::u32string_view term);

  // Removes the untrimmed term and saves when it is in the user set; otherwise does nothing.
  void remove_term(std::u32string_view term);

  // Writes the user set to "whitelist.json"; logs and rethrows a failure.
  void save_user_whitelist();

  // A snapshot of the user set, in code-point order.
  std::vector<std::u32string> user_whitelist() const;
  // A snapshot of the built-in set, in code-point order.
  std::vector<std::u32string> system_whitelist() const;

  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::filesystem::path& user_whitelist_file() const { return user_whitelist_file_; }
  const std::filesystem::path& system_whitelist_file() const { return system_whitelist_file_; }
  const std::filesystem::path& legal_whitelist_file() const { return legal_whitelist_file_; }

  std::unordered_set<std::u32string> _load_user_whitelist();
  std::unordered_set<std::u32string> _load_system_whitelist();

 private:
  std::filesystem::path config_dir_;
  std::filesystem::path user_whitelist_file_;
  std::filesystem::path system_whitelist_file_;
  std::filesystem::path legal_whitelist_file_;

  mutable std::shared_mutex mutex_;  // guards user_whitelist_
  std::unordered_set<std::u32string> user_whitelist_;
  std::unordered_set<std::u32string> system_whitelist_;  // never changes after construction
};

}  // namespace velmora
