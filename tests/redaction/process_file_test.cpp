// SPDX-License-Identifier: AGPL-3.0-or-later
// process_file: output names, the extension rule, dispatch and the output directory.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "common/logger.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::write_bytes;
using ::testing::HasSubstr;

const fs::path kPdf = fs::path(VELMORA_TEST_FIXTURES) / "pdf" / "pages_with_blank.pdf";

class ProcessFile : public ::testing::Test {
 protected:
  fs::path input(const std::string& name, const std::string& bytes = "文本\n") {
    write_bytes(in_ / name, bytes);
    return in_ / name;
  }
  // The message of the failure of processing `file` into `out`.
  std::string failure(const fs::path& file, const fs::path& out) {
    try {
      filter_.process_file(file, out);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }

  SensitiveWordFilter filter_{nullptr};
  fs::path in_ = make_temp_dir("in");
  fs::path out_ = make_temp_dir("out") / "nested" / "dir";
};

TEST_F(ProcessFile, NamesTheOutputAfterTheInput) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"report.TXT", "processed_report.TXT"},
      {"a.b.txt", "processed_a.b.txt"},
      {"..hidden.txt", "processed_..hidden.txt"},
      {"文书 一.txt", "processed_文书 一.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_.process_file(input(c.name), out_), out_ / c.written) << c.name;
    EXPECT_EQ(read_bytes(out_ / c.written), "文本\n") << c.name;
  }
}

TEST_F(ProcessFile, PdfGivesATextFileOfTheSameStem) {
  fs::copy_file(kPdf, in_ / "scan.PDF");
  EXPECT_EQ(filter_.process_file(in_ / "scan.PDF", out_), out_ / "processed_scan.txt");
  EXPECT_EQ(read_bytes(out_ / "processed_scan.txt"), "第一页\n\n第三页 秘密词\n\n");
}

TEST_F(ProcessFile, LaterFileOfTheSameOutputNameReplacesTheEarlier) {
  fs::copy_file(kPdf, in_ / "a.pdf");
  filter_.process_file(input("a.txt", "纯文本\n"), out_);
  filter_.process_file(in_ / "a.pdf", out_);
  EXPECT_EQ(read_bytes(out_ / "processed_a.txt"), "第一页\n\n第三页 秘密词\n\n");
}

TEST_F(ProcessFile, UnsupportedExtensionsFailAfterTheDirectoryIsMade) {
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"notes.doc", "不支持的文件类型: .doc"},  {"README", "不支持的文件类型: "},
      {".txt", "不支持的文件类型: "},           {"...", "不支持的文件类型: "},
      {"trailing.", "不支持的文件类型: ."},     {"archive.TAR.GZ", "不支持的文件类型: .gz"},
      {"Résumé.ÉTÉ", "不支持的文件类型: .été"},
  };
  for (const auto& c : cases) {
    const fs::path out = out_ / c.name;
    EXPECT_EQ(failure(input(c.name), out), c.message) << c.name;
    EXPECT_TRUE(fs::is_directory(out)) << c.name;
    EXPECT_TRUE(fs::is_empty(out)) << c.name;
  }
  // The extension decides before the file is looked at.
  EXPECT_EQ(failure(in_ / "missing.doc", out_), "不支持的文件类型: .doc");
}

TEST_F(ProcessFile, InputThatIsNotAFileFailsNamingIt) {
  fs::create_directories(in_ / "folder.docx");
  EXPECT_THAT(failure(in_ / "missing.txt", out_),
              HasSubstr("'" + (in_ / "missing.txt").string() + "': the file does not exist"));
  EXPECT_THAT(failure(in_ / "folder.docx", out_),
              HasSubstr("'" + (in_ / "folder.docx").string() + "': it is a directory"));
  EXPECT_THAT(failure(in_ / "missing.pdf", out_), HasSubstr("does not exist"));
}

// The worker reaches a .txt input through process_file. A file that cannot be read fails once:
// the caller reports the failure, and nothing before it repeats the same message in the log.
TEST_F(ProcessFile, MissingTxtFailsOnceWithoutALogLineOfItsOwn) {
  setup_logger();
  memory_handler().clear();
  const std::string message = failure(in_ / "missing.txt", out_);
  EXPECT_THAT(message, HasSubstr("does not exist"));
  EXPECT_THAT(memory_handler().log_records(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(out_ / "processed_missing.txt"));
}

// Lower-casing the extension must not depend on the user's locale (Turkish maps "I" to a dotless
// "ı", which would make ".TXT" fine but report ".INI" as ".ını").
TEST_F(ProcessFile, ExtensionIsLowerCasedTheSameInEveryLocale) {
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string ini = failure(input("SETUP.INI"), out_);
  const fs::path txt = filter_.process_file(input("LIST.TXT"), out_);
  icu::Locale::setDefault(saved, status);
  EXPECT_EQ(ini, "不支持的文件类型: .ini");
  EXPECT_EQ(txt, out_ / "processed_LIST.TXT");
}

TEST_F(ProcessFile, OutputDirectoryThatCannotBeMadeFailsNamingIt) {
  const fs::path file = input("a.txt");
  const fs::path blocker = in_ / "plain-file";
  write_bytes(blocker, "x");
  EXPECT_EQ(failure(file, blocker / "sub"), "cannot create the output directory '" +
                                                (blocker / "sub").string() + "': Not a directory");
  EXPECT_EQ(failure(file, blocker),
            "cannot use '" + blocker.string() + "' as the output directory: it is not a directory");
}

}  // namespace
}  // namespace velmora
