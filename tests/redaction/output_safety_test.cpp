// Outputs never destroy an input and never write through what stands at their name: links are
// replaced, the input itself and non-files are refused, and no temporary file is left behind.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/pdf/pdf_masking.h"
#include "documents/txt/txt_masking.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::write_bytes;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const fs::path kFixtures = VELMORA_TEST_FIXTURES;

// One input of each kind, and the name of the output process_file gives it.
struct Format {
  const char* name;
  fs::path fixture;
  const char* output;
};
const Format kFormats[] = {
    {"txt", "", "processed_in.txt"},
    {"docx", kFixtures / "docx" / "table.docx", "processed_in.docx"},
    {"pdf", kFixtures / "pdf" / "case_number.pdf", "processed_in.txt"},
};

class OutputSafety : public ::testing::Test {
 protected:
  // The input of `format` in in_, as "in" plus the format's extension.
  fs::path input(const Format& format) {
    const fs::path path = in_ / (std::string("in.") + format.name);
    if (format.fixture.empty()) {
      write_bytes(path, "电话13812345678\n");
    } else {
      fs::copy_file(format.fixture, path, fs::copy_options::overwrite_existing);
    }
    return path;
  }
  std::string failure(const fs::path& file) {
    try {
      filter_.process_file(file, out_);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }
  // The names in the output directory: what a user would find there, leftovers included.
  std::vector<std::string> names_in_output() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  SensitiveWordFilter filter_{nullptr};
  fs::path in_ = make_temp_dir("in");
  fs::path out_;
};

TEST_F(OutputSafety, LinkAtTheOutputIsReplacedAndItsTargetLeftAlone) {
  for (const Format& format : kFormats) {
    out_ = make_temp_dir("out");
    const fs::path victim = in_ / "victim.txt";
    write_bytes(victim, "not to be touched");
    const fs::path output = out_ / format.output;
    fs::create_symlink(victim, output);
    filter_.process_file(input(format), out_);
    EXPECT_EQ(read_bytes(victim), "not to be touched") << format.name;
    EXPECT_FALSE(fs::is_symlink(output)) << format.name;
    EXPECT_TRUE(fs::is_regular_file(output)) << format.name;
    EXPECT_EQ(names_in_output(), std::vector<std::string>{format.output}) << format.name;
  }
}

// The run once reported success after a link back to the input had truncated it.
TEST_F(OutputSafety, OutputThatIsTheInputIsRefusedAndTheInputKept) {
  const std::function<void(const fs::path&, const fs::path&)> links[] = {
      [](const fs::path& in, const fs::path& out) { fs::create_hard_link(in, out); },
      [](const fs::path& in, const fs::path& out) { fs::create_symlink(in, out); },
  };
  for (const Format& format : kFormats) {
    for (const auto& link : links) {
      out_ = make_temp_dir("out");
      const fs::path in = input(format);
      const std::string before = read_bytes(in);
      const fs::path output = out_ / format.output;
      link(in, output);
      const std::string message = failure(in);
      EXPECT_THAT(message, HasSubstr("cannot write '" + output.string() + "'")) << format.name;
      EXPECT_THAT(message, HasSubstr("is the input file '" + in.string() + "' itself"))
          << format.name;
      EXPECT_EQ(read_bytes(in), before) << format.name;
      EXPECT_EQ(names_in_output(), std::vector<std::string>{format.output}) << format.name;
    }
  }
}

// Each is refused by looking at it: opening a pipe would wait for a reader forever.
TEST_F(OutputSafety, SomethingOtherThanAFileAtTheOutputIsRefused) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* problem;
  } cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory"},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is something other than a regular file"},
      {"link to a directory",
       [](const fs::path& p) {
         fs::create_directory(p.string() + ".d");
         fs::create_symlink(p.filename().string() + ".d", p);
       },
       "it links to a directory"},
      {"link to a pipe",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".pipe").c_str(), 0600), 0);
         fs::create_symlink(p.filename().string() + ".pipe", p);
       },
       "it links to something other than a regular file"},
  };
  for (const Format& format : kFormats) {
    for (const auto& c : cases) {
      out_ = make_temp_dir("out");
      const fs::path output = out_ / format.output;
      c.make(output);
      const fs::file_type before = fs::symlink_status(output).type();
      const std::string message = failure(input(format));
      EXPECT_THAT(message, HasSubstr("cannot write '" + output.string() + "'"))
          << format.name << " " << c.what;
      EXPECT_THAT(message, HasSubstr(c.problem)) << format.name << " " << c.what;
      EXPECT_EQ(fs::symlink_status(output).type(), before) << format.name << " " << c.what;
      // Temporary files are hidden ones beside the output.
      EXPECT_THAT(names_in_output(), Each(Not(StartsWith(".")))) << format.name << " " << c.what;
    }
  }
}

TEST_F(OutputSafety, SuccessLeavesOnlyTheOutputAndReplacesAnEarlierOne) {
  for (const Format& format : kFormats) {
    out_ = make_temp_dir("out");
    write_bytes(out_ / format.output, "earlier");
    filter_.process_file(input(format), out_);
    EXPECT_NE(read_bytes(out_ / format.output), "earlier") << format.name;
    EXPECT_EQ(names_in_output(), std::vector<std::string>{format.output}) << format.name;
  }
}

// A failure of the masking ends the file; the text written before it stays in the output, and
// the partial file is put in place of the earlier output rather than left as a stray file.
TEST_F(OutputSafety, FailureAfterTheFirstPieceKeepsWhatWasWritten) {
  int calls = 0;
  const TextMask second_fails = [&calls](std::u32string_view text) {
    if (++calls == 2) throw std::runtime_error("masking failed");
    return std::u32string(text);
  };
  write_bytes(in_ / "lines.txt", "first\nsecond\nthird\n");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> run;
    std::string kept;
  } cases[] = {
      {"txt", [&](const fs::path& out) { mask_txt_file(in_ / "lines.txt", out, second_fails); },
       "first\n"},
      {"pdf",
       [&](const fs::path& out) {
         mask_pdf_file(kFixtures / "pdf" / "pages_with_blank.pdf", out, second_fails);
       },
       "第一页\n\n"},
  };
  for (const auto& c : cases) {
    calls = 0;
    out_ = make_temp_dir("out");
    const fs::path output = out_ / "processed.txt";
    write_bytes(output, "earlier");
    EXPECT_THROW(c.run(output), std::runtime_error) << c.what;
    EXPECT_EQ(read_bytes(output), c.kept) << c.what;
    EXPECT_EQ(names_in_output(), std::vector<std::string>{"processed.txt"}) << c.what;
  }
}

}  // namespace
}  // namespace velmora
