// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/json_file.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/directories.h"
#include "common/error.h"
#include "common/file_replace.h"
#include "common/temporary_files.h"
#include "common/text.h"

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

std::string quoted(const fs::path& file) { return "'" + path_text(file) + "'"; }

std::string system_message(int error_number) {
  return std::generic_category().message(error_number);
}

// nlohmann prefixes its messages with an internal tag ("[json.exception.parse_error.101] ") that
// means nothing to a person reading the log.
std::string readable_parse_error(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (const auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

// Windows Notepad writes a byte-order mark at the start of a UTF-8 file; the stores are written
// without one, but a hand-edited store that has one is still the user's list.
std::string_view without_byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

std::u32string text_of(const std::string& utf8, const fs::path& file) {
  // The parser has already rejected ill-formed UTF-8 and lone surrogates; this is a second guard.
  auto decoded = utf8_to_u32_strict(utf8);
  if (!decoded) throw Error(quoted(file) + " holds text that is not valid UTF-8");
  return std::move(*decoded);
}

const char* json_type_phrase(Json::value_t type) {
  switch (type) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a text";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value of an unknown kind";
  }
}

// Reads a JSON text as a stream of events, keeping no document: a store of a million entries is
// read in one pass, and nesting of any depth costs neither stack nor memory. Subclasses see each
// value with its depth (0 for the top-level value) and the key it stands under in an object at
// depth 1.
class JsonEvents : public nlohmann::json_sax<Json> {
 public:
  using value_t = Json::value_t;

  bool null() override { return value(value_t::null, nullptr); }
  bool boolean(bool) override { return value(value_t::boolean, nullptr); }
  bool number_integer(number_integer_t) override { return value(value_t::number_integer, nullptr); }
  bool number_unsigned(number_unsigned_t) override {
    return value(value_t::number_unsigned, nullptr);
  }
  bool number_float(number_float_t, const string_t&) override {
    return value(value_t::number_float, nullptr);
  }
  bool string(string_t& text) override { return value(value_t::string, &text); }
  bool binary(binary_t&) override { return value(value_t::binary, nullptr); }
  bool start_object(std::size_t) override { return open(value_t::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(value_t::array); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
    parse_problem_ = readable_parse_error(e);
    return false;
  }

  // Parses `bytes` (a leading byte-order mark read past), handing every value to on_value.
  // Throws velmora::Error naming `file` when they are not well-formed JSON in UTF-8.
  void parse(std::string_view bytes, const fs::path& file) {
    bytes = without_byte_order_mark(bytes);
    if (!Json::sax_parse(bytes.begin(), bytes.end(), this)) {
      throw Error(quoted(file) + " is not valid JSON: " + parse_problem_);
    }
  }

 protected:
  // `text` is the value for a string and null otherwise.
  virtual void on_value(std::size_t depth, value_t type, std::string* text) = 0;
  const std::string& key() const { return key_; }

 private:
  bool value(value_t type, std::string* text) {
    on_value(depth_, type, text);
    return true;
  }
  bool open(value_t type) {
    on_value(depth_, type, nullptr);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
  std::string parse_problem_;
};

// A word store: an object whose members are all texts. What makes the content unusable is kept
// until the parse ends, so that a malformed file is reported as such first.
class WordMapReader final : public JsonEvents {
 public:
  explicit WordMapReader(const fs::path& file) : file_(file) {}

  WordMap take() {
    if (!problem_.empty()) throw Error(quoted(file_) + problem_);
    return std::move(words_);
  }

 protected:
  void on_value(std::size_t depth, value_t type, std::string* text) override {
    if (!problem_.empty()) return;
    if (depth == 0) {
      if (type != value_t::object) {
        problem_ = std::string(" must hold a JSON object of words and their replacements, not ") +
                   json_type_phrase(type);
      }
    } else if (depth == 1) {
      if (!text) {
        problem_ = " must hold texts as replacements, but that of \"" + key() + "\" is " +
                   json_type_phrase(type);
        return;
      }
      words_.set(text_of(key(), file_), text_of(*text, file_));
    }
  }

 private:
  const fs::path& file_;
  std::string problem_;
  WordMap words_;
};

// A list file: an array whose text elements are handed on one by one.
class StringArrayReader final : public JsonEvents {
 public:
  StringArrayReader(const fs::path& file, const std::function<void(std::u32string&&)>& sink)
      : file_(file), sink_(sink) {}

  bool is_array = false;
  std::size_t element_count = 0;

 protected:
  void on_value(std::size_t depth, value_t type, std::string* text) override {
    if (depth == 0) {
      is_array = type == value_t::array;
    } else if (depth == 1 && is_array) {
      ++element_count;
      if (text) sink_(text_of(*text, file_));
    }
  }

 private:
  const fs::path& file_;
  const std::function<void(std::u32string&&)>& sink_;
};

void append_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
  }
}

template <typename Items, typename WriteItem>
std::string json_lines(char open, char close, const Items& items, WriteItem write_item) {
  std::string out(1, open);
  if (items.begin() == items.end()) {
    out += close;
    return out;
  }
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += kLineSeparator;
    out += "  ";
    write_item(out, item);
  }
  out += kLineSeparator;
  out += close;
  return out;
}

[[noreturn]] void fail_write(const fs::path& file, const std::string& reason) {
  throw Error("cannot write " + quoted(file) + ": " + reason);
}

#ifndef _WIN32
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// After the rename, the directory entry itself must reach the disk for the new file to survive a
// crash; a directory that cannot be synced (some file systems) leaves the save valid anyway.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

}  // namespace

namespace {
void replace_file(const fs::path& file, std::string_view bytes, bool owner_only);
}  // namespace

void append_json_string(std::string& out, std::u32string_view text) {
  out += '"';
  for (const char32_t c : text) {
    if (c < 0x20 || c == U'"' || c == U'\\') {
      append_escape(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
}

std::string word_map_to_json(const WordMap& words) {
  return json_lines('{', '}', words, [](std::string& out, const WordMap::Entry& entry) {
    append_json_string(out, entry.first);
    out += ": ";
    append_json_string(out, entry.second);
  });
}

std::string strings_to_json(const std::vector<std::u32string>& items) {
  return json_lines('[', ']', items, [](std::string& out, const std::u32string& item) {
    append_json_string(out, item);
  });
}

std::string read_file_bytes(const fs::path& file) {
#ifdef _WIN32
  std::FILE* in = _wfopen(file.c_str(), L"rb");
#else
  std::FILE* in = std::fopen(file.c_str(), "rb");
#endif
  if (!in) throw Error("cannot read " + quoted(file) + ": " + system_message(errno));
  // Closed on every path, a failed allocation for a large file included.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, &std::fclose);
  std::string bytes;
  char buffer[64 * 1024];
  errno = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(in)) {
    const int error_number = errno ? errno : EIO;
    throw Error("cannot read " + quoted(file) + ": " + system_message(error_number));
  }
  return bytes;
}

WordMap parse_word_map(std::string_view bytes, const fs::path& file) {
  WordMapReader reader(file);
  reader.parse(bytes, file);
  return reader.take();
}

StringArray parse_string_array(std::string_view bytes, const fs::path& file) {
  StringArray result;
  const StringArrayShape shape = parse_string_array(
      bytes, file, [&](std::u32string&& text) { result.strings.push_back(std::move(text)); });
  result.is_array = shape.is_array;
  result.element_count = shape.element_count;
  return result;
}

StringArrayShape parse_string_array(std::string_view bytes, const fs::path& file,
                                    const std::function<void(std::u32string&&)>& sink) {
  StringArrayReader reader(file, sink);
  reader.parse(bytes, file);
  return StringArrayShape{reader.is_array, reader.element_count};
}

void write_file_atomically(const fs::path& file, std::string_view bytes) {
  replace_file(file, bytes, false);
}

void write_private_file_atomically(const fs::path& file, std::string_view bytes) {
  replace_file(file, bytes, true);
}

namespace {
void replace_file(const fs::path& file, std::string_view bytes, bool owner_only) {
  // Replacing a symbolic link by a plain file would cut it off from where the user keeps the file.
  fs::path target = file;
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) target = resolved;
  }
#ifdef _WIN32
  (void)owner_only;  // the per-user folders are private already
  try {
    replace_file_atomically(target, bytes);
  } catch (const std::runtime_error& e) {
    fail_write(file, e.what());
  }
#else
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) fail_write(file, "it is a directory");
  // The rename would replace a read-only file as easily as any other; the user's intent wins.
  if (exists && (old.st_mode & S_IWUSR) == 0) fail_write(file, "the file is read-only");

  fs::path temporary;
  int fd = -1;
  remove_stale_temporary_files(target.parent_path());
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_file_name(target.parent_path());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                owner_only ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail_write(file, system_message(errno));
  TemporaryFileGuard guard(temporary);
  try {
    // A private file keeps only its owner's rights: one made readable to others by an older
    // version, or by hand, is closed again.
    if (exists) ::fchmod(fd, old.st_mode & (owner_only ? S_IRWXU : 07777));
    write_all(fd, bytes);
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
    const int closing = ::close(fd);
    fd = -1;
    if (closing != 0) throw std::system_error(errno, std::generic_category());
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category());
    }
  } catch (const std::system_error& e) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    fail_write(file, system_message(e.code().value()));
  }
  sync_directory(target.parent_path());
#endif
}
}  // namespace

fs::path set_aside_copy(const fs::path& file) {
  const std::string stem = file.stem().string();
  const std::string extension = file.extension().string();
  std::error_code ec;
  std::optional<std::string> content;  // read only when an earlier copy may hold it already
  for (int n = 1; n <= 1000; ++n) {
    const std::string suffix = n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
    const fs::path copy = file.parent_path() / (stem + suffix + extension);
    if (fs::exists(copy, ec) || fs::is_symlink(copy, ec)) {
      // Each start that finds the same damaged file reuses its copy instead of adding one.
      if (!fs::is_symlink(copy, ec) && fs::is_regular_file(copy, ec) &&
          fs::file_size(copy, ec) == fs::file_size(file, ec) && !ec) {
        if (!content) content = read_file_bytes(file);
        if (read_file_bytes(copy) == *content) return copy;
      }
      continue;
    }
    // copy_options::none refuses to overwrite, so a copy made meanwhile by someone else survives.
    if (fs::copy_file(file, copy, fs::copy_options::none, ec)) {
      // The copy holds the same private list as the store: for its owner only.
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
      return copy;
    }
    if (ec != std::errc::file_exists) break;
  }
  throw Error("cannot keep a copy of " + quoted(file) + " before replacing it: " +
              (ec ? ec.message() : std::string("no free name beside it")));
}

}  // namespace velmora
