// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_package.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "documents/docx/docx_zip_directory.h"
#include "documents/output/output_target.h"
#include "documents/output/replacing_file.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// libzip takes UTF-8 paths on every platform.
std::string zip_path(const fs::path& path) {
  // The UTF-8 bytes are copied unchanged from char8_t into a plain char string, the type that
  // libzip's C functions and the error messages take.
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string quoted(const fs::path& path) { return "'" + zip_path(path) + "'"; }

// The shift divides by 1048576 and drops the remainder, so 1572864 bytes read as "1 MB" and
// anything below 1048576 as "0 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

// For zip_open, which reports a bare code instead of filling a zip_error_t: a temporary error
// object is built around the code to get its text.
std::string error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text has to be copied before zip_error_fini, because the returned pointer belongs to the
  // error object.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Word's password protection wraps the package in an OLE compound file, as do .doc files.
bool looks_like_compound_file(const fs::path& path) {
  static constexpr std::array<unsigned char, 8> kMagic = {0xD0, 0xCF, 0x11, 0xE0,
                                                          0xA1, 0xB1, 0x1A, 0xE1};
  std::ifstream in(path, std::ios::binary);
  std::array<char, 8> head{};
  // A file shorter than eight bytes, or one that cannot be opened, counts as no compound file.
  if (!in.read(head.data(), head.size())) return false;
  // The cast matters where char is signed: the byte 0xD0 is then -48 and would not equal 208
  // without it.
  return std::equal(head.begin(), head.end(), kMagic.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// Turns a zip_open code into the end of the constructor's message. The path is needed because two
// answers depend on what stands there: the first bytes of a file that is no zip archive, and
// whether the path is a directory.
std::string open_problem(const fs::path& path, int code) {
  switch (code) {
    case ZIP_ER_NOENT:
      return "the file does not exist";
    case ZIP_ER_NOZIP:
      if (looks_like_compound_file(path)) {
        return "not a zip archive (password-protected documents and old .doc files cannot be "
               "processed)";
      }
      return "not a zip archive";
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
      return "the zip archive is damaged";
    case ZIP_ER_MULTIDISK:
      return "split zip archives are not supported";
    default:
      break;
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "it is a directory";
  return error_text(code);
}

constexpr zip_uint32_t kDeflateLevel = 6;

// 64-bit offsets: a copied package may pass 2 GB.
int seek_in(std::FILE* file, zip_int64_t offset, int whence) {
#ifdef _WIN32
  return ::_fseeki64(file, offset, whence);
#else
  return ::fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

zip_int64_t position_in(std::FILE* file) {
#ifdef _WIN32
  return ::_ftelli64(file);
#else
  return static_cast<zip_int64_t>(::ftello(file));
#endif
}

// A libzip source that writes a new archive into an open file, which a ReplacingFile owns. Nothing
// is read back: the archive is created empty and only written once, at zip_close.
zip_int64_t write_to_file(void* userdata, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
  // libzip asks for the reason in a separate ZIP_SOURCE_ERROR call after a command returned -1, so
  // the error has to outlive the call that failed. Each thread has its own.
  static thread_local zip_error_t last_error;
  std::FILE* file = static_cast<std::FILE*>(userdata);
  // Takes errno as it stands, so it must be called right after the failing file operation.
  const auto failed = [&](int zip_code) -> zip_int64_t {
    zip_error_set(&last_error, zip_code, errno);
    return -1;
  };
  switch (command) {
    // Names the commands this source answers; the -1 ends the variable argument list. A command
    // added to the switch has to be added here too, or libzip does not know that it is supported.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
      // "No such file": libzip then starts a new archive.
      zip_error_set(&last_error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&last_error, data, length);
    case ZIP_SOURCE_WRITE: {
      // Cleared first so that a short write that sets no errno is not reported with the reason of
      // some earlier failure.
      errno = 0;
      if (std::fwrite(data, 1, length, file) != length) return failed(ZIP_ER_WRITE);
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      // The macro checks that the data block is large enough for the arguments; if not, it fills
      // last_error itself, so the plain -1 below is enough.
      const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &last_error);
      if (!args) return -1;
      if (seek_in(file, args->offset, args->whence) != 0) return failed(ZIP_ER_SEEK);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const zip_int64_t at = position_in(file);
      if (at < 0) return failed(ZIP_ER_TELL);
      return at;
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      // fwrite may leave bytes in the stdio buffer. Flushing here brings out an error such as a
      // full disk while zip_close can still report it, before the file is renamed.
      errno = 0;
      if (std::fflush(file) != 0) return failed(ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:  // the ReplacingFile drops what was written
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&last_error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Lets a unique_ptr close the entry, also when inflate throws halfway through it.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// Opens the archive read-only, then checks the number of entries, their names, and last duplicates
// and declared sizes; no part is decompressed yet. When a constructor throws, the destructor does
// not run, so each failing path discards the handle itself.
DocxPackage::DocxPackage(const fs::path& path, DocxLimits limits) : path_(path), limits_(limits) {
  const auto fail = [&](const std::string& problem) {
    if (archive_) zip_discard(archive_);
    throw std::runtime_error("cannot open " + quoted(path_) + ": " + problem);
  };
  std::error_code ec;
  if (fs::is_directory(path_, ec)) fail("it is a directory");
  int code = 0;
  archive_ = zip_open(zip_path(path_).c_str(), ZIP_RDONLY, &code);
  if (!archive_) fail(open_problem(path_, code));

  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  // Checked before the names are gathered, so the loops and the set below stay within max_entries.
  // A negative count is refused with the same message.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits_.max_entries) {
    fail("the archive holds more than " + std::to_string(limits_.max_entries) +
         " entries (it may be a zip bomb)");
  }
  // Before anything looks at libzip's names, which may have come from those fields.
  try {
    check_names();
  } catch (...) {
    // check_names throws without discarding the archive, so the handle is released here before the
    // exception goes on.
    zip_discard(archive_);
    archive_ = nullptr;
    throw;
  }
  std::uint64_t declared = 0;
  std::unordered_set<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name || zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      fail("the zip archive is damaged");
    }
    // Readers differ in which of two same-named entries they take: one might show the unmasked
    // one. Part names in a package do not differ by letter case alone.
    std::string folded = name;
    // With "word/document.xml" present, an entry "Word/Document.xml" folds to the same key and is
    // refused. The lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!names.insert(std::move(folded)).second) {
      fail("it holds two entries named '" + std::string(name) + "'");
    }
    // An entry without a declared size adds nothing to this sum; inflate counts its real bytes
    // when it is read.
    if ((st.valid & ZIP_STAT_SIZE) == 0) continue;
    // Written as a subtraction so the sum cannot overflow; declared stays within the limit, so the
    // difference cannot wrap either. With a limit of 100 and 70 declared, an entry of 30 passes
    // and one of 31 fails.
    if (st.size > limits_.max_total_size - declared) {
      fail("its entries would decompress to more than " + megabytes(limits_.max_total_size) +
           " (it may be a zip bomb)");
    }
    declared += st.size;
  }
  // One flag per archive index, set by inflate once the entry has been read to its end.
  verified_.assign(static_cast<std::size_t>(count), false);
}

// Compares the names read from the zip structures with the ones libzip gives, and refuses an entry
// whose second name, in either place, differs from the stored one. A second name equal to the
// stored one is accepted.
void DocxPackage::check_names() {
  const auto fail = [&](const std::string& problem) {
    throw std::runtime_error("cannot open " + quoted(path_) + ": " + problem);
  };
  const auto entries = read_zip_entry_names(path_, limits_.max_entries);
  const auto count = static_cast<std::size_t>(zip_get_num_entries(archive_, 0));
  // The loop pairs both lists by index, so they must have the same length first.
  if (!entries || entries->size() != count) fail("the zip archive is damaged");
  for (std::size_t i = 0; i < count; ++i) {
    const DocxZipEntryNames& entry = (*entries)[i];
    for (const auto& other : {entry.central_unicode, entry.local_unicode}) {
      if (other && *other != entry.raw) {
        fail("entry '" + entry.raw + "' carries a second name, '" + *other +
             "' (readers differ in which of the two they show)");
      }
    }
    // With no second name, libzip's name is the stored one.
    const char* name = zip_get_name(archive_, i, ZIP_FL_ENC_RAW);
    if (!name || entry.raw != name) fail("the zip archive is damaged");
  }
}

DocxPackage::~DocxPackage() {
  if (archive_) zip_discard(archive_);
}

// Names come in archive order. An unreadable one becomes an empty string instead of being skipped,
// so positions match the archive's indices.
std::vector<std::string> DocxPackage::entry_names() const {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    names.emplace_back(name ? name : "");
  }
  return names;
}

// Returns the archive index, or -1 when there is none. The bytes are compared exactly, so letter
// case counts; the copy gives libzip the terminating zero a string_view may lack.
std::int64_t DocxPackage::locate(std::string_view name) const {
  return zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
}

bool DocxPackage::contains(std::string_view name) const { return locate(name) >= 0; }

// Counts the archive's own comment as one and each entry with a comment as one more. Empty
// comments do not count, by the same test save_with_replacement uses when it copies them.
std::size_t DocxPackage::comment_count() const {
  std::size_t count = 0;
  int length = 0;
  if (zip_get_archive_comment(archive_, &length, ZIP_FL_ENC_RAW) && length > 0) ++count;
  const zip_int64_t entries = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_uint32_t entry_length = 0;
    if (zip_file_get_comment(archive_, static_cast<zip_uint64_t>(i), &entry_length,
                             ZIP_FL_ENC_RAW) &&
        entry_length > 0) {
      ++count;
    }
  }
  return count;
}

// Returns the whole decompressed part and throws when it is missing, so optional parts need a call
// to contains first. A successful read also marks the entry as verified.
std::string DocxPackage::read(std::string_view name) {
  const std::string part(name);
  const std::int64_t index = locate(name);
  if (index < 0) {
    throw std::runtime_error("cannot read " + quoted(path_) + ": it has no " + part +
                             " (not a Word document)");
  }
  std::string data;
  inflate(static_cast<std::uint64_t>(index), part, limits_.max_part_size, &data);
  return data;
}

// Decompresses the entries not yet read and drops the bytes, so that damage is found in entries
// that saving would copy in compressed form. One entry may take up to the total limit here, not
// just max_part_size.
void DocxPackage::verify_entries() {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint64_t>(i);
    if (verified_[index]) continue;
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    inflate(index, "entry '" + std::string(name ? name : "") + "'", limits_.max_total_size,
            nullptr);
  }
}

// Shared by read, which collects the bytes in `sink`, and verify_entries, which passes null to
// check them without keeping them. The total limit applies to what all calls on this package
// decompress together, so reading a part twice counts it twice.
void DocxPackage::inflate(std::uint64_t index, const std::string& name, std::uint64_t part_limit,
                          std::string* sink) {
  const auto fail = [&](const std::string& problem) -> void {
    throw std::runtime_error("cannot read " + quoted(path_) + ": " + problem);
  };
  zip_stat_t st;
  if (zip_stat_index(archive_, index, 0, &st) != 0) fail(name + " is damaged");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    fail(name + " is encrypted");
  }
  const std::string too_large =
      name + " would decompress to more than " + megabytes(part_limit) + " (it may be a zip bomb)";
  // Refusing a large declared size here also bounds the reserve below, so a wrong size cannot ask
  // for more memory than part_limit.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > part_limit) fail(too_large);

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, 0));
  if (!file) fail(name + " cannot be read: " + error_text(zip_get_error(archive_)));

  // The declared size is only a hint: the sizes are checked on the bytes that come out.
  if (sink && (st.valid & ZIP_STAT_SIZE)) sink->reserve(static_cast<std::size_t>(st.size));
  std::array<char, 1 << 16> buffer;
  std::uint64_t size = 0;
  for (;;) {
    // libzip compares the CRC when the end of the data is reached, so the loop has to run until
    // zip_fread returns 0, even if the declared number of bytes has already come out.
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(file.get());
      if (zip_error_code_zip(error) == ZIP_ER_CRC) {
        fail(name + " is damaged (its CRC does not match its content)");
      }
      fail(name + " is damaged: " + error_text(error));
    }
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    // Tested before the bytes are appended, so `size` stays within part_limit and the subtraction
    // cannot wrap: with a limit of 100 and 90 read, 10 more pass and 11 fail.
    if (got > part_limit - size) fail(too_large);
    if (got > limits_.max_total_size - decompressed_) {
      fail("its entries would decompress to more than " + megabytes(limits_.max_total_size) +
           " (it may be a zip bomb)");
    }
    decompressed_ += got;
    size += got;
    if (sink) sink->append(buffer.data(), static_cast<std::size_t>(n));
  }
  // Reached only after a complete read; an entry that failed stays unverified.
  verified_[index] = true;
}

void DocxPackage::save_with_replacement(const fs::path& output,
                                        const DocxReplacements& replacements,
                                        const DocxOmissions& omit) const {
  // The archive is written into the program's own temporary file, renamed over `output` at the
  // end, so a link standing there is replaced; what the rename cannot tell is whether it
  // replaces the input itself.
  require_safe_output(path_, output);
  // Takes the input path as well as the output. It is declared before `out` and must outlive it,
  // because libzip writes through its handle until zip_close or zip_discard.
  ReplacingFile file(output, path_);
  zip_t* out = nullptr;
  const auto fail = [&](const std::string& problem) {
    if (out) zip_discard(out);  // `file` then removes the temporary file, `output` stays as it was
    throw std::runtime_error("cannot write " + quoted(output) + ": " + problem);
  };
  {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = zip_source_function_create(&write_to_file, file.handle(), &error);
    // On success the new archive owns the source; on failure it is still ours, hence the
    // zip_source_free on the next line.
    if (sink) out = zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (sink && !out) zip_source_free(sink);
    // Copied out before zip_error_fini releases the error's text.
    const std::string problem = out ? std::string() : error_text(&error);
    zip_error_fini(&error);
    if (!out) fail(problem);
  }

  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  // Walks the input's entries, so their order is kept and nothing is added: a replacement whose
  // name is not in the package has no effect.
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto from = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    const char* entry = zip_get_name(archive_, from, ZIP_FL_ENC_RAW);
    if (!entry || zip_stat_index(archive_, from, 0, &st) != 0) {
      fail("the input " + quoted(path_) + " is damaged");
    }
    // Tested before the replacements, so an entry named in both is left out.
    if (omit.entries.count(std::string_view(entry))) continue;
    const auto replacement = replacements.find(std::string_view(entry));
    const bool replaced = replacement != replacements.end();
    // Offset 0 with length -1 copies the compressed bytes as they are, without recompressing.
    zip_source_t* source =
        replaced ? zip_source_buffer(out, replacement->second.data(), replacement->second.size(), 0)
                 : zip_source_zip(out, archive_, from, 0, 0, -1);
    if (!source) fail(error_text(zip_get_error(out)));
    const zip_int64_t to = zip_file_add(out, entry, source, ZIP_FL_ENC_GUESS);
    if (to < 0) {
      // zip_file_add takes the source over only when it succeeds.
      zip_source_free(source);
      fail("entry '" + std::string(entry) + "': " + error_text(zip_get_error(out)));
    }
    // The new index can be lower than `from`: if entry 1 of 0, 1, 2 is omitted, entry 2 is added
    // as 1. Settings for the output use `index`, lookups in the input use `from`.
    const auto index = static_cast<zip_uint64_t>(to);
    const zip_int32_t method = replaced ? ZIP_CM_DEFLATE : static_cast<zip_int32_t>(st.comp_method);
    // A method libzip cannot write is kept anyway, because the data is copied as it is. A new
    // part is deflated at zlib's usual level: libzip's default, the best, takes three times as
    // long for a few percent less.
    zip_set_file_compression(out, index, method, replaced ? kDeflateLevel : 0);
    // The input's time is kept for replaced parts too.
    if (st.valid & ZIP_STAT_MTIME) zip_file_set_mtime(out, index, st.mtime, 0);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, from, 0, &opsys, &attributes) == 0) {
      zip_file_set_external_attributes(out, index, 0, opsys, attributes);
    }
    zip_uint32_t comment_length = 0;
    const char* comment = zip_file_get_comment(archive_, from, &comment_length, ZIP_FL_ENC_RAW);
    if (comment && comment_length > 0 && !omit.comments) {
      // The cast loses nothing, because the zip format stores comment lengths in 16 bits.
      zip_file_set_comment(out, index, comment, static_cast<zip_uint16_t>(comment_length), 0);
    }
  }
  int comment_length = 0;
  const char* comment = zip_get_archive_comment(archive_, &comment_length, ZIP_FL_ENC_RAW);
  if (comment && comment_length > 0 && !omit.comments) {
    zip_set_archive_comment(out, comment, static_cast<zip_uint16_t>(comment_length));
  }
  // All the writing happens here. On failure the archive is still open and `fail` discards it; on
  // success libzip has freed it, so `out` is cleared to keep a later `fail` from discarding it
  // again.
  if (zip_close(out) != 0) fail(error_text(zip_get_error(out)));
  out = nullptr;
  // Must come after zip_close, which writes the directory at the archive's end; committing earlier
  // would put an incomplete archive in place of `output`.
  file.commit();
}

}  // namespace velmora
