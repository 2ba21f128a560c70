#include "redaction/word_store.h"

#include <exception>
#include <mutex>
#include <set>

#include "common/error.h"
#include "common/json_file.h"
#include "common/logger.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Store files that failed to load in this process. Their content is still on disk and is copied
// aside before the first save replaces it, so a typo in a hand-edited file never costs the list.
class UnloadedFiles {
 public:
  void remember(const fs::path& file) {
    std::lock_guard lock(mutex_);
    files_.insert(file);
  }
  void forget(const fs::path& file) {
    std::lock_guard lock(mutex_);
    files_.erase(file);
  }
  bool contains(const fs::path& file) {
    std::lock_guard lock(mutex_);
    return files_.count(file) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<fs::path> files_;
};

UnloadedFiles& unloaded_files() {
  static UnloadedFiles files;
  return files;
}

void set_aside_if_unloaded(const fs::path& file) {
  if (!unloaded_files().contains(file)) return;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    const fs::path copy = set_aside_copy(file);
    logger().warning("Kept a copy of '" + path_text(file) + "', which could not be loaded, as '" +
                     path_text(copy) + "'");
  }
  unloaded_files().forget(file);
}

}  // namespace

WordMap load_word_map(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  try {
    WordMap words = parse_word_map(read_file_bytes(file), file);
    unloaded_files().forget(file);
    return words;
  } catch (const std::exception& e) {
    logger().error(std::string("Error loading settings: ") + e.what());
    unloaded_files().remember(file);
    return {};
  }
}

void save_word_map(const fs::path& file, const WordMap& words) {
  try {
    const fs::path dir = file.parent_path();
    if (!dir.empty() && !fs::is_directory(dir)) fs::create_directories(dir);
    set_aside_if_unloaded(file);
    write_file_atomically(file, word_map_to_json(words));
  } catch (const std::exception& e) {
    logger().error(std::string("Error saving settings: ") + e.what());
    throw;
  }
}

}  // namespace velmora
