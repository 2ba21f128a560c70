#include "common/json_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/directories.h"
#include "common/error.h"
#include "common/file_replace.h"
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

Json parse_json(std::string_view bytes, const fs::path& file) {
  // The parser would skip a byte-order mark silently; the store files must not have one.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    throw Error(quoted(file) + " is not valid JSON: it begins with a UTF-8 byte-order mark");
  }
  try {
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    throw Error(quoted(file) + " is not valid JSON: " + readable_parse_error(e));
  }
}

// The parser has already rejected ill-formed UTF-8 and lone surrogates; this is a second guard.
std::u32string text_of(const Json& value, const fs::path& file) {
  const auto decoded = utf8_to_u32_strict(value.get_ref<const std::string&>());
  if (!decoded) throw Error(quoted(file) + " holds text that is not valid UTF-8");
  return *decoded;
}

const char* json_type_phrase(const Json& value) {
  switch (value.type()) {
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
// A name that no other writer of the same directory picks: process id, a counter and the clock.
fs::path temporary_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                           "-" + std::to_string(++counter) + "-" +
                           std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL);
  return target.parent_path() / name;
}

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
  const Json document = parse_json(bytes, file);
  if (!document.is_object()) {
    throw Error(quoted(file) + " must hold a JSON object of words and their replacements, not " +
                json_type_phrase(document));
  }
  WordMap words;
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) {
      throw Error(quoted(file) + " must hold texts as replacements, but that of \"" + key +
                  "\" is " + json_type_phrase(value));
    }
    const auto word = utf8_to_u32_strict(key);
    if (!word) throw Error(quoted(file) + " holds text that is not valid UTF-8");
    words.set(*word, text_of(value, file));
  }
  return words;
}

StringArray parse_string_array(std::string_view bytes, const fs::path& file) {
  const Json document = parse_json(bytes, file);
  StringArray result;
  if (!document.is_array()) return result;
  result.is_array = true;
  result.element_count = document.size();
  for (const auto& element : document) {
    if (element.is_string()) result.strings.push_back(text_of(element, file));
  }
  return result;
}

void write_file_atomically(const fs::path& file, std::string_view bytes) {
  // Replacing a symbolic link by a plain file would cut it off from where the user keeps the file.
  fs::path target = file;
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) target = resolved;
  }
#ifdef _WIN32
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
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_beside(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail_write(file, system_message(errno));
  try {
    if (exists) ::fchmod(fd, old.st_mode & 07777);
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

fs::path set_aside_copy(const fs::path& file) {
  const std::string stem = file.stem().string();
  const std::string extension = file.extension().string();
  std::error_code ec;
  for (int n = 1; n <= 1000; ++n) {
    const std::string suffix = n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
    const fs::path copy = file.parent_path() / (stem + suffix + extension);
    if (fs::exists(copy, ec) || fs::is_symlink(copy, ec)) continue;
    // copy_options::none refuses to overwrite, so a copy made meanwhile by someone else survives.
    if (fs::copy_file(file, copy, fs::copy_options::none, ec)) return copy;
    if (ec != std::errc::file_exists) break;
  }
  throw Error("cannot keep a copy of " + quoted(file) + " before replacing it: " +
              (ec ? ec.message() : std::string("no free name beside it")));
}

}  // namespace velmora
