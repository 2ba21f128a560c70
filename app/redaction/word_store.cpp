// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/word_store.h"

#include <exception>
#include <map>
#include <mutex>

#include "common/directories.h"
#include "common/error.h"
#include "common/json_file.h"
#include "common/logger.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// What this process knows of each store file that failed to load. The problem stands until a
// non-empty table is saved over it; the file's content is copied aside when it fails to load, or,
// should that copy fail, before the first save replaces it, so that a typo in a hand-edited file
// never costs the list.
struct Unloaded {
  StoreProblem problem;
  bool copy_pending = false;
};

class UnloadedFiles {
 public:
  void remember(const fs::path& file, Unloaded state) {
    std::lock_guard lock(mutex_);
    files_[file] = std::move(state);
  }
  void forget(const fs::path& file) {
    std::lock_guard lock(mutex_);
    files_.erase(file);
  }
  std::optional<Unloaded> find(const fs::path& file) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(file);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, Unloaded> files_;
};

UnloadedFiles& unloaded_files() {
  static UnloadedFiles files;
  return files;
}

bool stands_at(const fs::path& file) {
  std::error_code ec;
  return fs::symlink_status(file, ec).type() != fs::file_type::not_found;
}

// The copy of an unloadable file, or an empty path when none could be made.
fs::path copy_aside(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  const fs::path copy = set_aside_copy(file);
  logger().warning("Kept a copy of '" + path_text(file) + "', which could not be loaded, as '" +
                   path_text(copy) + "'");
  return copy;
}

}  // namespace

WordMap load_word_map(const fs::path& file) {
  // A dangling link or a folder standing at the name is a store that cannot be read, not none.
  if (!stands_at(file)) return {};
  try {
    WordMap words = parse_word_map(read_file_bytes(file), file);
    unloaded_files().forget(file);
    return words;
  } catch (const std::exception& e) {
    logger().error(std::string("Error loading settings: ") + e.what());
    Unloaded state{StoreProblem{file, {}, e.what()}, false};
    try {
      state.problem.kept_aside = copy_aside(file);
    } catch (const std::exception&) {
      state.copy_pending = true;  // tried again before a save replaces the file
    }
    unloaded_files().remember(file, std::move(state));
    return {};
  }
}

void save_word_map(const fs::path& file, const WordMap& words) {
  try {
    const fs::path dir = file.parent_path();
    if (!dir.empty() && !fs::is_directory(dir)) create_private_directories(dir);
    std::optional<Unloaded> unloaded = unloaded_files().find(file);
    if (unloaded && unloaded->copy_pending && stands_at(file)) {
      unloaded->problem.kept_aside = set_aside_copy(file);
      logger().warning("Kept a copy of '" + path_text(file) + "', which could not be loaded, as '" +
                       path_text(unloaded->problem.kept_aside) + "'");
      unloaded->copy_pending = false;
      unloaded_files().remember(file, *unloaded);
    }
    write_private_file_atomically(file, word_map_to_json(words));
    // Once the user's own words are in the file again, the table is no longer the empty stand-in.
    if (unloaded && !words.empty()) unloaded_files().forget(file);
  } catch (const std::exception& e) {
    logger().error(std::string("Error saving settings: ") + e.what());
    throw;
  }
}

std::optional<StoreProblem> word_store_problem(const fs::path& file) {
  const std::optional<Unloaded> unloaded = unloaded_files().find(file);
  if (!unloaded) return std::nullopt;
  return unloaded->problem;
}

}  // namespace velmora
