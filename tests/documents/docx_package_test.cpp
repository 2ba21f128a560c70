// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VELMORA_TEST_FIXTURES) / "docx";

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Entry {
  std::string name;
  std::string data;
  bool stored = false;
};

// The function returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only
// this helper, not the test that called it.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const Entry& e : entries) {
    // The last argument leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the entries must outlive that call.
    zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
    const zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << e.name;
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip, i, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // A fixed time lets a test compare times without depending on the clock.
    zip_file_set_mtime(zip, i, 1'600'000'000, 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// What a zip reader sees of one entry, compressed bytes included.
struct EntryInfo {
  std::string name;
  zip_uint16_t method;
  zip_uint32_t crc;
  zip_uint64_t size;
  time_t mtime;
  std::string raw;
  std::string data;
  // The comparison includes the raw bytes, so an entry that was inflated and compressed again can
  // differ even where its content is the same.
  bool operator==(const EntryInfo&) const = default;
};

// With ZIP_FL_COMPRESSED the bytes come as they lie in the archive; with 0 they are inflated. The
// loop ends on 0 at the end of the entry and on -1 for an error.
std::string read_entry(zip_t* zip, zip_uint64_t i, zip_flags_t flags) {
  zip_file_t* file = zip_fopen_index(zip, i, flags);
  std::string out;
  char buffer[4096];
  for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  zip_fclose(file);
  return out;
}

// Entries come in archive order. An archive that cannot be opened gives an empty list, so callers
// check the count before they index into it.
std::vector<EntryInfo> entries_of(const fs::path& path) {
  int error = 0;
  zip_t* zip = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
  std::vector<EntryInfo> entries;
  if (!zip) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, i, 0, &st);
    entries.push_back({st.name, st.comp_method, st.crc, st.size, st.mtime,
                       read_entry(zip, i, ZIP_FL_COMPRESSED), read_entry(zip, i, 0)});
  }
  zip_close(zip);
  return entries;
}

// Writes `size` into the size fields of `name` in both headers, as a crafted archive would.
void patch_declared_size(const fs::path& path, const std::string& name, std::uint32_t size) {
  std::string bytes = test::read_bytes(path);
  // Both offsets count from the signature. The name stands at 30 in a local header and at 46 in a
  // central one, the uncompressed size at 22 and 24.
  const auto patch = [&](const char* signature, std::size_t size_at, std::size_t name_at) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      // The name check skips the headers of other entries, and signature bytes that happen to
      // occur inside compressed data.
      if (bytes.compare(at + name_at, name.size(), name) != 0) continue;
      std::memcpy(&bytes[at + size_at], &size, 4);  // little-endian machine
      return;
    }
    FAIL() << "no header for " << name;
  };
  patch("PK\x03\x04", 22, 30);
  patch("PK\x01\x02", 24, 46);
  test::write_bytes(path, bytes);
}

// The CRC-32 that zip uses, one bit at a time from the lowest. The cast to unsigned char matters:
// a negative char would be sign-extended and flip the upper 24 bits as well. Empty data gives 0.
std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// Appends the lowest bytes first, as zip headers require: 0x7075 in two bytes becomes 0x75, 0x70.
// Bits beyond the given width are dropped.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// A zip archive written byte by byte, for what libzip will not write: entries with Unicode path
// extra fields, and entries whose stored CRC is wrong.
struct RawEntry {
  std::string name;
  std::string data;
  std::string local_extra = {};
  std::string central_extra = {};
  bool wrong_crc = false;
};

// Builds an Info-ZIP Unicode path field: id, length, version, CRC of the name in the header, then
// the name to show instead. The length counts what follows it, so "word/other.xml" with 14
// characters gives 5 + 14 = 19. A reader heeds the field only if the CRC fits the header's name,
// hence the CRC of `stored`.
std::string unicode_path(std::string_view stored, std::string_view shown) {
  std::string field;
  put(field, 0x7075, 2);
  put(field, 5 + shown.size(), 2);
  put(field, 1, 1);
  put(field, crc32(stored), 4);
  return field + std::string(shown);
}

// Local headers and data go to `out`, central records to `directory`, which is appended after the
// last entry. Everything is stored uncompressed, so both size fields hold the same number.
void make_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  std::string out, directory;
  for (const RawEntry& e : entries) {
    // Flipping the lowest bit gives a CRC that is certain to differ from the right one.
    const std::uint32_t crc = crc32(e.data) ^ (e.wrong_crc ? 1u : 0u);
    const auto header = [&](std::string& to, bool central, const std::string& extra) {
      put(to, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) put(to, 20, 2);  // made by
      put(to, 20, 2);               // needed
      put(to, 0, 2);                // flags
      put(to, 0, 2);                // stored
      put(to, 0, 4);                // time and date
      put(to, crc, 4);
      put(to, e.data.size(), 4);
      put(to, e.data.size(), 4);
      put(to, e.name.size(), 2);
      put(to, extra.size(), 2);
      if (central) {
        put(to, 0, 2);  // comment length
        put(to, 0, 2);  // disk
        put(to, 0, 2);  // internal attributes
        put(to, 0, 4);  // external attributes
        put(to, out.size(), 4);
      }
    };
    std::string central;
    // The central record has to be built before the local header is appended: at this point
    // out.size() is still the offset at which the entry will begin.
    header(central, true, e.central_extra);
    directory += central + e.name + e.central_extra;
    header(out, false, e.local_extra);
    out += e.name + e.local_extra + e.data;
  }
  const std::size_t directory_at = out.size();
  out += directory;
  // The end record closes the file. The four zero bytes are two disk numbers, the entry count
  // appears once for this disk and once for the whole archive, and the last two bytes are the
  // comment length.
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_at, 4);
  put(out, 0, 2);
  test::write_bytes(path, out);
}

// Opens the package and reads its main part, so it catches problems that show up at either step.
// An empty result means both succeeded. Any exception not derived from std::runtime_error passes
// through and fails the test.
std::string open_error(const fs::path& path, DocxLimits limits = {}) {
  try {
    DocxPackage package(path, limits);
    package.read("word/document.xml");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The tests rely on this order: entry 1 is the part that gets replaced and entry 2 the one stored
// without compression.
const std::vector<Entry> kPackage = {
    {"[Content_Types].xml", "<Types/>"},
    {"word/document.xml", "<w:document/>"},
    {"word/media/image1.png", std::string(3000, '\x89'), true},
    {"word/header1.xml", "<w:hdr>13812345678</w:hdr>"},
    {"customXml/", ""},
};

TEST(DocxPackage, NamesTheFileAndTheProblemWhenItCannotBeOpened) {
  const fs::path dir = test::make_temp_dir("open");
  test::write_bytes(dir / "text.docx", "just some text, long enough to be looked at as a zip");
  test::write_bytes(dir / "empty.docx", "");
  test::write_bytes(dir / "protected.docx",
                    std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  make_zip(dir / "whole.docx", kPackage);
  const std::string whole = test::read_bytes(dir / "whole.docx");
  // The end record takes 22 bytes when there is no comment, so cutting 30 removes it whole, along
  // with the tail of the central directory.
  test::write_bytes(dir / "truncated.docx", whole.substr(0, whole.size() - 30));
  make_zip(dir / "other.docx", {{"content.xml", "<x/>"}});
  // libzip will not add the same name twice, so the second entry gets a name of equal length that
  // is then patched in the bytes, in both headers. "Word" and "word" differ in case, so the
  // refusal shows that names are compared without regard to it.
  make_zip(dir / "twice.docx", {{"word/document.xml", "<a/>"}, {"Word/documenX.xml", "<b/>"}});
  std::string twice = test::read_bytes(dir / "twice.docx");
  for (std::size_t at; (at = twice.find("documenX")) != std::string::npos;) twice[at + 7] = 't';
  test::write_bytes(dir / "twice.docx", twice);
  fs::create_directory(dir / "folder.docx");

  const struct {
    const char* file;
    const char* problem;
  } cases[] = {
      {"missing.docx", "cannot open '%': the file does not exist"},
      {"folder.docx", "cannot open '%': it is a directory"},
      {"text.docx", "cannot open '%': not a zip archive"},
      {"empty.docx", "cannot open '%': not a zip archive"},
      {"protected.docx", "cannot open '%': not a zip archive (password-protected documents"},
      {"truncated.docx", "cannot open '%': "},
      {"other.docx", "cannot read '%': it has no word/document.xml (not a Word document)"},
      {"twice.docx", "cannot open '%': it holds two entries named 'Word/document.xml'"},
  };
  for (const auto& c : cases) {
    std::string expected = c.problem;
    // The messages hold the full path, which is known only at run time; "%" marks its place.
    expected.replace(expected.find('%'), 1, (dir / c.file).string());
    EXPECT_THAT(open_error(dir / c.file), StartsWith(expected)) << c.file;
  }
}

TEST(DocxPackage, RefusesAnEntryWhoseUnicodePathFieldNamesItOtherwise) {
  const fs::path dir = test::make_temp_dir("unicode");
  const std::string main = "word/document.xml";
  const struct {
    const char* name;
    std::string local_extra;
    std::string central_extra;
    const char* problem;  // empty: accepted
  } cases[] = {
      {"no field", "", "", ""},
      {"fields that agree", unicode_path(main, main), unicode_path(main, main), ""},
      {"central field names another part", "", unicode_path(main, "word/other.xml"),
       "entry 'word/document.xml' carries a second name, 'word/other.xml' (readers differ"},
      {"local field names another part", unicode_path(main, "word/other.xml"), "",
       "entry 'word/document.xml' carries a second name, 'word/other.xml' (readers differ"},
  };
  // A field in either header is enough for a refusal, since some readers go by the local header
  // and others by the central directory. A field that repeats the entry's own name is accepted.
  for (const auto& c : cases) {
    const fs::path file = dir / (std::string(c.name) + ".docx");
    make_raw_zip(file, {{"[Content_Types].xml", "<Types/>"},
                        {main, "<w:document/>", c.local_extra, c.central_extra},
                        {"word/other.xml", "<x/>"}});
    // An accepted package needs its own check, as every message contains the empty string.
    if (*c.problem == '\0') {
      EXPECT_EQ(open_error(file), "") << c.name;
    } else {
      EXPECT_THAT(open_error(file), HasSubstr(c.problem)) << c.name;
    }
  }
  EXPECT_THAT(open_error(kFixtures / "crafted_names.docx"),
              HasSubstr("carries a second name, 'word/document2.xml'"));
}

TEST(DocxPackage, FindsTheEntryNamesPastAnArchiveCommentThatLooksLikeAnEndRecord) {
  const fs::path dir = test::make_temp_dir("comment");
  make_raw_zip(dir / "in.docx", {{"word/document.xml", "<w:document/>"}});
  std::string bytes = test::read_bytes(dir / "in.docx");
  const std::string comment =
      std::string("PK\x05\x06", 4) + " and twenty-two bytes or more after it";
  // make_raw_zip ends the file with a two-byte comment length of zero. The comment is shorter than
  // 256 bytes, so setting the low byte is enough. A search from the end of the file meets the
  // false signature first.
  bytes[bytes.size() - 2] = static_cast<char>(comment.size());
  test::write_bytes(dir / "in.docx", bytes + comment);
  EXPECT_EQ(open_error(dir / "in.docx"), "");
}

TEST(DocxPackage, RefusesAnEntryWhoseStoredCrcIsWrong) {
  const fs::path dir = test::make_temp_dir("crc");
  make_raw_zip(dir / "copied.docx",
               {{"word/document.xml", "<w:document/>"},
                {"word/media/image1.png", "not quite a picture", "", "", true}});
  make_raw_zip(dir / "main.docx", {{"word/document.xml", "<w:document/>", "", "", true}});
  DocxPackage copied(dir / "copied.docx");
  // The damage is in another entry, so opening the package and reading the main part still work;
  // verify_entries is what finds it.
  EXPECT_EQ(copied.read("word/document.xml"), "<w:document/>");
  try {
    copied.verify_entries();
    ADD_FAILURE() << "a damaged entry passed";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("entry 'word/media/image1.png' is damaged (its CRC does not match"));
  }
  EXPECT_THAT(open_error(dir / "main.docx"),
              HasSubstr("word/document.xml is damaged (its CRC does not match its content)"));
  // A sound package passes, whether its parts were read or not.
  make_zip(dir / "sound.docx", kPackage);
  DocxPackage sound(dir / "sound.docx");
  EXPECT_NO_THROW(sound.verify_entries());
}

TEST(DocxPackage, RefusesArchivesBeyondTheLimits) {
  const fs::path dir = test::make_temp_dir("limits");
  const std::string big(3 << 20, ' ');
  make_zip(dir / "many.docx", {{"a", ""}, {"b", ""}, {"c", ""}, {"word/document.xml", ""}});
  make_zip(dir / "big.docx", {{"word/document.xml", big}});
  make_zip(dir / "total.docx", {{"media/video.bin", big}, {"word/document.xml", "<x/>"}});
  // Declares 100 bytes and inflates to 3 MB: only counting while reading catches it.
  make_zip(dir / "lying.docx", {{"word/document.xml", big}});
  patch_declared_size(dir / "lying.docx", "word/document.xml", 100);

  const DocxLimits limits{.max_entries = 3, .max_part_size = 1 << 20, .max_total_size = 2 << 20};
  EXPECT_THAT(open_error(dir / "many.docx", limits),
              HasSubstr("holds more than 3 entries (it may be a zip bomb)"));
  // Only the part limit is lowered here. With `limits` the 3 MB would also exceed the total of 2
  // MB, and the message could be the other one.
  EXPECT_THAT(
      open_error(dir / "big.docx", {.max_part_size = 1 << 20}),
      HasSubstr("word/document.xml would decompress to more than 1 MB (it may be a zip bomb)"));
  // The large entry is one that open_error never reads, so what counts here is the sum over all
  // entries.
  EXPECT_THAT(open_error(dir / "total.docx", limits),
              HasSubstr("its entries would decompress to more than 2 MB (it may be a zip bomb)"));
  EXPECT_THAT(
      open_error(dir / "lying.docx", limits),
      HasSubstr("word/document.xml would decompress to more than 1 MB (it may be a zip bomb)"));
  // The default limits take a real document.
  EXPECT_EQ(open_error(dir / "big.docx"), "");
}

TEST(DocxPackage, SavedCopyHoldsEveryOtherEntryAsStored) {
  const fs::path dir = test::make_temp_dir("save");
  make_zip(dir / "in.docx", kPackage);
  const fs::path out = dir / "out" / "processed_in.docx";
  // Saving does not create the output directory, so it has to exist. The older file put there next
  // must be replaced.
  fs::create_directory(out.parent_path());
  test::write_bytes(out, "an older output");

  DocxPackage package(dir / "in.docx");
  EXPECT_EQ(package.read("word/document.xml"), "<w:document/>");
  package.save_with_replacement(out, "word/document.xml", "<w:document>new</w:document>");

  std::vector<EntryInfo> before = entries_of(dir / "in.docx");
  const std::vector<EntryInfo> after = entries_of(out);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[1].data, "<w:document>new</w:document>");
  EXPECT_EQ(after[1].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(after[1].mtime, before[1].mtime);
  // Once the replaced entry has been checked by itself, copying it over lets a single comparison
  // cover all the others.
  before[1] = after[1];
  EXPECT_EQ(after, before);  // names, order, methods, CRCs, times and compressed bytes
  EXPECT_EQ(after[2].method, ZIP_CM_STORE);
  // Nothing else is left in the output directory: the temporary file was renamed over.
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(out.parent_path())) {
    files.push_back(f.path().filename().string());
  }
  EXPECT_THAT(files, ElementsAre("processed_in.docx"));
}

TEST(DocxPackage, FailedSaveLeavesNothingBehind) {
  const fs::path dir = test::make_temp_dir("fail");
  make_zip(dir / "in.docx", kPackage);
  DocxPackage package(dir / "in.docx");
  test::write_bytes(dir / "file", "x");
  fs::create_directory(dir / "taken.docx");
  // Three ways to fail: the parent directory is missing, the parent is a file, and the target is
  // itself a directory.
  for (const fs::path& out :
       {dir / "missing" / "out.docx", dir / "file" / "out.docx", dir / "taken.docx"}) {
    try {
      package.save_with_replacement(out, "word/document.xml", "<x/>");
      ADD_FAILURE() << "saved to " << out;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), StartsWith("cannot write '" + out.string() + "': "));
    }
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(fs::is_empty(dir / "taken.docx"));
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(dir)) files.push_back(f.path().filename().string());
  // The order of a directory listing is unspecified, so it is sorted first. An exact match then
  // shows that no temporary file stayed behind.
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre("file", "in.docx", "taken.docx"));
}

TEST(DocxPackage, NeverWritesEntriesUnderTheirOwnNames) {
  const fs::path dir = test::make_temp_dir("names");
  // The package lies two directories down so that "../../evil.txt", resolved from there, would
  // land in `dir`, where the test looks for it.
  fs::create_directories(dir / "a" / "b");
  make_zip(dir / "a" / "b" / "in.docx",
           {{"word/document.xml", "<x/>"}, {"../../evil.txt", "boom"}, {"/tmp/abs.txt", "boom"}});
  DocxPackage package(dir / "a" / "b" / "in.docx");
  package.save_with_replacement(dir / "a" / "b" / "out.docx", "word/document.xml", "<y/>");
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists("/tmp/abs.txt"));
  // The odd names are still carried over to the copy unchanged, as entry names and in the same
  // order.
  EXPECT_THAT(DocxPackage(dir / "a" / "b" / "out.docx").entry_names(),
              ElementsAre("word/document.xml", "../../evil.txt", "/tmp/abs.txt"));
}

}  // namespace
}  // namespace velmora
