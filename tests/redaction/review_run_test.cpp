// SPDX-License-Identifier: AGPL-3.0-or-later
// Review before writing: finding every piece and span of a run without writing, and writing each
// file with exactly the spans a review kept, failing a file whose text is not the one reviewed.
#include "redaction/review_run.h"

#include <unicode/ucnv.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/entity.h"
#include "documents/docx/docx_package.h"
#include "documents/txt/txt_charset.h"
#include "redaction/batch_run.h"
#include "redaction/sensitive_filter.h"
#include "support/name_finder.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::u32;
using test::u8;
using test::write_bytes;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

const fs::path kFixtures(VELMORA_TEST_FIXTURES);

using test::NameFinder;

BatchRun::Options every_piece() {
  return {.process = {}, .stop_at_first_failure = true, .piece_interval = {}};
}

// The review's decision: every span whose kind is not in `unticked` stays.
std::shared_ptr<std::vector<ReviewedFile>> keep_all_but(const FoundSpans& found,
                                                        const std::vector<std::string>& unticked) {
  auto files = std::make_shared<std::vector<ReviewedFile>>();
  for (const FoundFile& file : found.files) {
    ReviewedFile reviewed{file.plan.input, {}, file.dropped_passes};
    for (const FoundPiece& piece : file.pieces) {
      FoundPiece kept{piece.text, {}, piece.place};
      for (const MaskSpan& span : piece.spans) {
        if (std::find(unticked.begin(), unticked.end(), span.kind) == unticked.end())
          kept.spans.push_back(span);
      }
      reviewed.pieces.push_back(std::move(kept));
    }
    files->push_back(std::move(reviewed));
  }
  return files;
}

BatchResult write_reviewed(const SensitiveWordFilter& filter, const std::vector<fs::path>& inputs,
                           const fs::path& out, std::shared_ptr<std::vector<ReviewedFile>> files,
                           ProcessOptions process = {}) {
  BatchRun::Options options = every_piece();
  options.process = process;
  options.file_options = reviewed_file_options(std::move(files));
  BatchRun batch(filter, inputs, out, options);
  return batch.run();
}

FoundSpans find(const SensitiveWordFilter& filter, const std::vector<fs::path>& inputs,
                const fs::path& out, ProcessOptions process = {}) {
  BatchRun::Options options = every_piece();
  options.process = process;
  BatchRun batch(filter, inputs, out, options);
  SpanFinder finder(filter, batch, process);
  return finder.run();
}

// This process's scratch directories left in the temporary directory.
std::vector<fs::path> scratch_left() {
  std::vector<fs::path> left;
  const std::string prefix = ".vm-" + std::to_string(getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.is_directory() && entry.path().filename().string().starts_with(prefix))
      left.push_back(entry.path());
  }
  return left;
}

std::string encode(std::string_view utf8, const char* charset) {
  UErrorCode err = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t size = ucnv_convert(charset, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                    utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

class ReviewRunTest : public ::testing::Test {
 protected:
  fs::path input(const std::string& name, const std::string& bytes) {
    write_bytes(in_ / name, bytes);
    return in_ / name;
  }

  SensitiveWordFilter filter_{std::make_unique<NameFinder>(u32("张三"))};
  fs::path in_ = make_temp_dir("in");
  fs::path out_ = make_temp_dir("out");
};

TEST_F(ReviewRunTest, FindsEveryPieceAndSpanWithoutWritingAnything) {
  const std::vector<fs::path> inputs = {input("a.txt", "原告张三\n电话13812345678\n"),
                                        input("b.txt", "无\n"),
                                        kFixtures / "pdf" / "case_number.pdf"};
  const FoundSpans found = find(filter_, inputs, out_);
  ASSERT_THAT(found.files, SizeIs(3));
  EXPECT_EQ(found.count(FileOutcome::kWritten), 3u);
  const std::vector<FoundPiece>& a = found.files[0].pieces;
  ASSERT_THAT(a, SizeIs(2));
  EXPECT_EQ(u8(a[0].text), "原告张三\n");
  ASSERT_THAT(a[0].spans, SizeIs(1));
  EXPECT_EQ(a[0].spans[0].kind, "name");
  EXPECT_EQ(a[0].spans[0].start, 2u);
  ASSERT_THAT(a[1].spans, SizeIs(1));
  EXPECT_EQ(u8(a[1].spans[0].replacement), "138******78");
  ASSERT_THAT(found.files[1].pieces, SizeIs(1));
  EXPECT_THAT(found.files[1].pieces[0].spans, IsEmpty());
  // The PDF's one page, its case number found.
  ASSERT_THAT(found.files[2].pieces, SizeIs(1));
  EXPECT_THAT(found.files[2].pieces[0].spans, SizeIs(1));
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_THAT(scratch_left(), IsEmpty());
}

// Each piece says where it is as its writer knows it: a PDF's page by its number, also after a
// page without text and in a redacted PDF; a .docx's part and its paragraph in it.
TEST_F(ReviewRunTest, PiecesSayWhereTheyAreInTheirDocument) {
  for (const PdfOutput output : {PdfOutput::text, PdfOutput::pdf}) {
    const FoundSpans found =
        find(filter_, {kFixtures / "pdf" / "pages_with_blank.pdf"}, out_, {.pdf_output = output});
    ASSERT_EQ(found.count(FileOutcome::kWritten), 1u);
    std::map<std::string, std::size_t> page_of;
    for (const FoundPiece& piece : found.files[0].pieces) {
      for (const char* text : {"第一页", "第三页"}) {
        if (u8(piece.text).find(text) != std::string::npos) page_of[text] = piece.place.page;
      }
    }
    EXPECT_EQ(page_of["第一页"], 1u) << (output == PdfOutput::pdf ? "redacted" : "text");
    EXPECT_EQ(page_of["第三页"], 3u) << (output == PdfOutput::pdf ? "redacted" : "text");
  }

  const FoundSpans found =
      find(filter_, {kFixtures / "docx" / "everywhere.docx"}, out_, {.thorough = true});
  ASSERT_EQ(found.count(FileOutcome::kWritten), 1u);
  const std::vector<FoundPiece>& pieces = found.files[0].pieces;
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces[0].place, PiecePlace::in_paragraph("body", 1));
  std::set<std::string> parts;
  for (const FoundPiece& piece : pieces) {
    EXPECT_EQ(piece.place.page, 0u);
    if (piece.place.part != "body") parts.insert(piece.place.part);
    if (piece.place.part == "header") {
      EXPECT_GT(piece.place.paragraph, 0u);
    }
  }
  for (const char* part : {"header", "footer", "footnote", "endnote", "comment"})
    EXPECT_TRUE(parts.contains(part)) << part;
}

// Finding reports each file and piece like a run, and a stop leaves the file in hand without
// findings, nothing written and no scratch directory.
TEST_F(ReviewRunTest, ReportsProgressAndStopsInTheMiddleOfAFile) {
  const std::vector<fs::path> inputs = {input("a.txt", "一\n二\n三\n"),
                                        input("b.txt", "电话13812345678\n二\n三\n")};
  BatchRun batch(filter_, inputs, out_, every_piece());
  SpanFinder finder(filter_, batch, {}, true, std::chrono::milliseconds(0));
  std::vector<std::string> events;
  BatchCallbacks callbacks;
  callbacks.file_started = [&](std::size_t i, std::size_t n, const PlannedFile&) {
    events.push_back("file " + std::to_string(i) + "/" + std::to_string(n));
  };
  callbacks.pieces_done = [&](std::size_t i, std::size_t pieces) {
    events.push_back(std::to_string(i) + ":" + std::to_string(pieces));
    if (i == 1 && pieces == 1) finder.cancel();
  };
  const FoundSpans found = finder.run(callbacks);
  EXPECT_THAT(events, ::testing::ElementsAre("file 0/2", "0:1", "0:2", "0:3", "file 1/2", "1:1"));
  EXPECT_TRUE(found.cancelled);
  EXPECT_EQ(found.files[0].outcome, FileOutcome::kWritten);
  EXPECT_THAT(found.files[0].pieces, SizeIs(3));
  EXPECT_EQ(found.files[1].outcome, FileOutcome::kCancelled);
  EXPECT_THAT(found.files[1].pieces, IsEmpty());
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_THAT(scratch_left(), IsEmpty());
}

// Whatever is unticked is written as it stood, whatever stays ticked as the masking writes it.
TEST_F(ReviewRunTest, WritesEachFileWithExactlyTheSpansKept) {
  const struct {
    const char* label;
    fs::path input;
    std::vector<std::string> unticked;
    fs::path output;
    std::string expected;
  } cases[] = {
      {"txt, all kept",
       input("a.txt", "原告张三，电话13812345678\n张三\n"),
       {},
       "processed_a.txt",
       "原告张*，电话138******78\n张*\n"},
      {"txt, the names unticked",
       input("b.txt", "原告张三，电话13812345678\n张三\n"),
       {"name"},
       "processed_b.txt",
       "原告张三，电话138******78\n张三\n"},
      {"txt, everything unticked",
       input("c.txt", "原告张三，电话13812345678\n"),
       {"name", "phone"},
       "processed_c.txt",
       "原告张三，电话13812345678\n"},
      {"pdf text, the case number unticked",
       kFixtures / "pdf" / "case_number.pdf",
       {"case_id"},
       "processed_case_number.txt",
       ""},
  };
  for (const auto& c : cases) {
    const FoundSpans found = find(filter_, {c.input}, out_);
    ASSERT_EQ(found.count(FileOutcome::kWritten), 1u) << c.label;
    const BatchResult result =
        write_reviewed(filter_, {c.input}, out_, keep_all_but(found, c.unticked));
    ASSERT_EQ(result.count(FileOutcome::kWritten), 1u) << c.label << ": " << result.files[0].error;
    std::string expected = c.expected;
    if (expected.empty()) {
      // The page's text as it was read, with nothing replaced.
      for (const FoundPiece& piece : found.files[0].pieces) expected += u8(piece.text) + "\n\n";
    }
    EXPECT_EQ(read_bytes(out_ / c.output), expected) << c.label;
    // The summary counts what was written.
    std::size_t kept = 0;
    const auto reviewed = keep_all_but(found, c.unticked);
    for (const FoundPiece& piece : (*reviewed)[0].pieces) kept += piece.spans.size();
    EXPECT_EQ(result.files[0].summary.counts.total(), kept) << c.label;
  }
}

// A .docx is reviewed paragraph by paragraph: an unticked number stays, a ticked one is masked.
TEST_F(ReviewRunTest, ADocxIsWrittenWithExactlyTheSpansKept) {
  const fs::path in = in_ / "a.docx";
  fs::copy_file(kFixtures / "docx" / "formatting.docx", in);
  const FoundSpans found = find(filter_, {in}, out_);
  ASSERT_EQ(found.count(FileOutcome::kWritten), 1u) << found.files[0].error;
  auto reviewed = keep_all_but(found, {});
  std::size_t phones = 0;
  for (FoundPiece& piece : (*reviewed)[0].pieces) {
    for (auto span = piece.spans.begin(); span != piece.spans.end();) {
      // The second phone number is unticked.
      if (span->kind == "phone" && ++phones == 2) {
        span = piece.spans.erase(span);
      } else {
        ++span;
      }
    }
  }
  ASSERT_EQ(phones, 2u);
  const BatchResult result = write_reviewed(filter_, {in}, out_, reviewed);
  ASSERT_EQ(result.count(FileOutcome::kWritten), 1u) << result.files[0].error;
  const std::string xml = DocxPackage(out_ / "processed_a.docx").read("word/document.xml");
  const auto first = xml.find("138******78");
  const auto second = xml.find("13812345678");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(xml.find("13812345678", second + 1), std::string::npos);
  EXPECT_EQ(xml.find("138******78", first + 1), std::string::npos);
}

// A file that does not read as it was reviewed is not written with a review of other text.
TEST_F(ReviewRunTest, AFileThatChangedSinceItsReviewFails) {
  const struct {
    const char* label;
    std::string after;
    const char* message;
  } cases[] = {
      {"a line changed", "原告张三\n电话13912345678\n", "has changed since it was reviewed"},
      {"a line added", "原告张三\n电话13812345678\n李四13700000000\n",
       "holds more text than was reviewed"},
  };
  for (const auto& c : cases) {
    const fs::path in = input("a.txt", "原告张三\n电话13812345678\n");
    const FoundSpans found = find(filter_, {in}, out_);
    write_bytes(in, c.after);
    const BatchResult result = write_reviewed(filter_, {in}, out_, keep_all_but(found, {"name"}));
    ASSERT_EQ(result.count(FileOutcome::kFailed), 1u) << c.label;
    EXPECT_THAT(result.files[0].error, HasSubstr(c.message)) << c.label;
    // Nothing that was not reviewed is in the output, if the failure left one.
    if (fs::exists(out_ / "processed_a.txt")) {
      EXPECT_THAT(read_bytes(out_ / "processed_a.txt"), Not(HasSubstr("139")));
      EXPECT_THAT(read_bytes(out_ / "processed_a.txt"), Not(HasSubstr("137")));
    }
    fs::remove(out_ / "processed_a.txt");
  }
  // A run given no review of a file writes nothing of it.
  const fs::path in = input("b.txt", "电话13812345678\n");
  const BatchResult result = write_reviewed(filter_, {in}, out_, nullptr);
  ASSERT_EQ(result.count(FileOutcome::kFailed), 1u);
  EXPECT_THAT(result.files[0].error, HasSubstr("was not reviewed"));
}

// A .txt read again in another charset is reviewed as the reading that is written.
TEST_F(ReviewRunTest, ATxtReadAgainInAnotherCharsetIsReviewedInTheWrittenReading) {
  std::string utf8_lines;
  for (int i = 0; i < 2000; ++i) utf8_lines += "原告张三，电话：13912345678，本院认为。\n";
  const std::string head = utf8_lines.substr(0, utf8_lines.find('\n', kCharsetSampleSize) + 1);
  std::string gb_lines;
  for (int i = 0; i < 300; ++i) gb_lines += "被告李四，电话：13812345678，住所地不详。\n";
  const std::string gb = encode(gb_lines, "GB18030");
  const fs::path in = input("gb.txt", head + gb);
  const FoundSpans found = find(filter_, {in}, out_);
  ASSERT_EQ(found.count(FileOutcome::kWritten), 1u);
  const std::size_t head_lines =
      static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  // One piece per line of the file, none of the dropped first reading.
  EXPECT_THAT(found.files[0].pieces, SizeIs(head_lines + 300));
  const BatchResult result = write_reviewed(filter_, {in}, out_, keep_all_but(found, {"phone"}));
  ASSERT_EQ(result.count(FileOutcome::kWritten), 1u) << result.files[0].error;
  EXPECT_THAT(read_bytes(out_ / "processed_gb.txt"), HasSubstr("被告李四，电话：13812345678"));
}

}  // namespace
}  // namespace velmora
