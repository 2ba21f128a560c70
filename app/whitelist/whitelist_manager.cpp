// Placeholder until the whitelist store lands.
#include "whitelist/whitelist_manager.h"

#include "common/directories.h"
#include "common/text.h"

#include <mutex>

namespace velmora {

WhitelistManager::WhitelistManager() : WhitelistManager(resources_dir()) {}
WhitelistManager::WhitelistManager(const std::filesystem::path& resources)
    : config_dir_(_get_config_dir()),
      user_whitelist_file_(config_dir_ / "whitelist.json"),
      system_whitelist_file_(resources / "historical_figures.json"),
      legal_whitelist_file_(resources / "legal_whitelist.json") {}

bool WhitelistManager::is_whitelisted(std::u32string_view text) const {
  std::shared_lock lock(mutex_);
  const std::u32string key(trim(text));
  return user_whitelist_.count(key) || system_whitelist_.count(key);
}
void WhitelistManager::add_term(std::u32string_view term) {
  std::unique_lock lock(mutex_);
  if (!is_blank(term)) user_whitelist_.insert(std::u32string(trim(term)));
}
void WhitelistManager::remove_term(std::u32string_view term) {
  std::unique_lock lock(mutex_);
  user_whitelist_.erase(std::u32string(term));
}
void WhitelistManager::save_user_whitelist() {}
std::vector<std::u32string> WhitelistManager::user_whitelist() const { return {}; }
std::vector<std::u32string> WhitelistManager::system_whitelist() const { return {}; }
std::unordered_set<std::u32string> WhitelistManager::_load_user_whitelist() { return {}; }
std::unordered_set<std::u32string> WhitelistManager::_load_system_whitelist() { return {}; }

}  // namespace velmora
