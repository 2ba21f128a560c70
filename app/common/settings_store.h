// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// The program's own switches, kept in "settings.json" in the configuration directory. Every
// member is off by default but "ocr", which is the behaviour without the file. A new switch is a
// member here and one row in the key table of settings_store.cpp.
struct Settings {
  // "fast_ai_mode": the AI stage reads long texts in windows every 256 token ids instead of 128,
  // about half the model runs.
  bool fast_ai_mode = false;
  // "thorough": .docx headers, footers, notes, comments, text boxes and properties are masked too.
  bool thorough = false;
  // "redacted_pdf": a .pdf input gives a redacted PDF (the masked text removed under black boxes)
  // instead of a text file.
  bool redacted_pdf = false;
  // "ocr": pages of a .pdf without text are read by OCR.
  bool ocr = true;
  // "review_before_writing": a run first finds what it would mask in every file and shows it for
  // review; only what the review keeps is written.
  bool review_before_writing = false;
  // "last_input_dir", "last_output_dir": where the window's file dialogs start; empty (not
  // written) until a folder was chosen.
  std::string last_input_dir{};
  std::string last_output_dir{};

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Reads and writes "settings.json": a JSON object of named values, two-space indent, the
// platform's line ending, no line break after the closing brace, replaced atomically on save.
// Load and save are called from one thread at a time (in the window, the GUI thread).
class SettingsStore {
 public:
  // The store of "settings.json" in the configuration directory (created when missing); throws
  // std::filesystem::filesystem_error when the directory cannot be made.
  SettingsStore();
  // The store of `file`.
  explicit SettingsStore(std::filesystem::path file);

  // The settings in the file: defaults, silently, when it does not exist; defaults and ERROR
  // "Error loading settings from '{file}': {error}" when it cannot be read, is not a JSON object
  // in UTF-8 (a leading byte-order mark is read past) or holds a known key with a value of the
  // wrong type.
  // Never throws but std::bad_alloc.
  Settings load();

  // Writes every setting, keeping the members of the file this program does not know (settings
  // of a newer version); creates the directory when missing. A file there that does not load is
  // first copied aside ("settings.unreadable.json", logged). Logs ERROR "Error saving settings to
  // '{file}': {error}" and rethrows on failure (velmora::Error or
  // std::filesystem::filesystem_error), leaving the previous file whole.
  void save(const Settings& settings);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace velmora
