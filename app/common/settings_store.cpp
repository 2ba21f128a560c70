// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/settings_store.h"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "common/directories.h"
#include "common/error.h"
#include "common/json_file.h"
#include "common/logger.h"
#include "common/text.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

// The switches and their keys in the file, in the order they are written.
struct BooleanKey {
  const char* key;
  bool Settings::*member;
};
constexpr std::array kBooleanKeys = {
    BooleanKey{"fast_ai_mode", &Settings::fast_ai_mode},
    BooleanKey{"thorough", &Settings::thorough},
    BooleanKey{"redacted_pdf", &Settings::redacted_pdf},
    BooleanKey{"ocr", &Settings::ocr},
    BooleanKey{"review_before_writing", &Settings::review_before_writing},
};

// Texts in UTF-8, left out of the file while empty.
struct TextKey {
  const char* key;
  std::string Settings::*member;
};
constexpr std::array kTextKeys = {
    TextKey{"last_input_dir", &Settings::last_input_dir},
    TextKey{"last_output_dir", &Settings::last_output_dir},
};

std::string quoted(const fs::path& file) { return "'" + path_text(file) + "'"; }

// nlohmann prefixes its messages with an internal tag ("[json.exception.parse_error.101] ").
std::string readable(const nlohmann::json::exception& e) {
  const std::string_view text = e.what();
  const auto end = text.find("] ");
  return std::string(text.starts_with('[') && end != std::string_view::npos ? text.substr(end + 2)
                                                                            : text);
}

// The file as a JSON object. Throws velmora::Error saying why it is not one (the caller names
// the file).
Json read_object(const fs::path& file) {
  std::string bytes = read_file_bytes(file);
  // Windows Notepad writes a byte-order mark; the file is written again without one.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!is_valid_utf8(bytes)) throw Error("it is not UTF-8");
  Json document;
  try {
    document = Json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    throw Error("it is not valid JSON: " + readable(e));
  }
  if (!document.is_object()) throw Error("it must hold a JSON object");
  return document;
}

Settings settings_of(const Json& document) {
  Settings settings;
  for (const BooleanKey& k : kBooleanKeys) {
    const auto value = document.find(k.key);
    if (value == document.end()) continue;
    if (!value->is_boolean()) throw Error(std::string("\"") + k.key + "\" must be true or false");
    settings.*k.member = value->get<bool>();
  }
  for (const TextKey& k : kTextKeys) {
    const auto value = document.find(k.key);
    if (value == document.end()) continue;
    if (!value->is_string()) throw Error(std::string("\"") + k.key + "\" must be a text");
    settings.*k.member = value->get<std::string>();
  }
  return settings;
}

// The file's own line breaks become the platform's; JSON strings hold no raw line break.
std::string with_platform_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += kLineSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

SettingsStore::SettingsStore() : SettingsStore(_get_config_dir() / "settings.json") {}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {}

Settings SettingsStore::load() {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return Settings{.thorough = true};  // a new user starts thorough
  try {
    return settings_of(read_object(file_));
  } catch (const std::exception& e) {
    logger().error("Error loading settings from " + quoted(file_) + ": " + e.what());
    return {};
  }
}

void SettingsStore::save(const Settings& settings) {
  try {
    const fs::path dir = file_.parent_path();
    if (!dir.empty() && !fs::is_directory(dir)) create_private_directories(dir);
    Json document = Json::object();
    std::error_code ec;
    if (fs::exists(file_, ec)) {
      // Members of a newer version stay. A file that does not read as settings (broken by hand,
      // now or before it was loaded) is kept beside it rather than lost to the new one.
      try {
        document = read_object(file_);
        settings_of(document);
      } catch (const Error&) {
        const fs::path copy = set_aside_copy(file_);
        logger().warning("Kept a copy of " + quoted(file_) + ", which could not be loaded, as " +
                         quoted(copy));
        document = Json::object();
      }
    }
    for (const BooleanKey& k : kBooleanKeys) document[k.key] = settings.*k.member;
    for (const TextKey& k : kTextKeys) {
      if ((settings.*k.member).empty()) {
        document.erase(k.key);
      } else {
        document[k.key] = settings.*k.member;
      }
    }
    write_private_file_atomically(file_, with_platform_lines(document.dump(2, ' ', false)));
  } catch (const std::exception& e) {
    logger().error("Error saving settings to " + quoted(file_) + ": " + e.what());
    throw;
  }
}

}  // namespace velmora
