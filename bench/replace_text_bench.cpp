// SPDX-License-Identifier: AGPL-3.0-or-later
// Throughput of `_replace_text` (no recognizer, empty word map: the ten pattern rules) on the
// benchmark corpus, cut the way documents are: a .txt line at a time, or a PDF page (about 3,000
// characters) at a time; on a page of ideographs without a digit, the address rule's worst
// case; and on pathological pages of about 1 MB, each built to make one rule backtrack as much as
// its expression allows (their times should grow in proportion to their length).
//
// The corpus is bench/make_corpus.py's default output, generated at start-up, or the UTF-8 file
// named by VELMORA_BENCH_CORPUS.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "redaction/sensitive_filter.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBenchDir = fs::path(__FILE__).parent_path();

struct Piece {
  std::u32string text;
  std::size_t bytes;  // UTF-8 size, the unit of the reported throughput
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A fresh home directory, so that no word table or whitelist of the user's changes the figures.
fs::path make_home() {
  std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  const fs::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("APPDATA", home.c_str(), 1);
  setenv("LOCALAPPDATA", home.c_str(), 1);
  return home;
}

std::string load_corpus(const fs::path& home) {
  if (const char* file = std::getenv("VELMORA_BENCH_CORPUS")) return read_file(file);
  const fs::path out = home / "corpus.txt";
  const std::string command =
      "/usr/bin/python3 '" + (kBenchDir / "make_corpus.py").string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return read_file(out);
}

// Lines with their line feeds, as the .txt reader hands them over.
std::vector<Piece> split_lines(const std::string& corpus) {
  std::vector<Piece> lines;
  std::size_t from = 0;
  while (from < corpus.size()) {
    std::size_t end = corpus.find('\n', from);
    end = end == std::string::npos ? corpus.size() : end + 1;
    const std::string_view line(corpus.data() + from, end - from);
    lines.push_back({velmora::utf8_to_u32(line), line.size()});
    from = end;
  }
  return lines;
}

// Whole lines joined up to about 3,000 characters, the size of a page of PDF text.
std::vector<Piece> join_pages(const std::vector<Piece>& lines) {
  std::vector<Piece> pages(1);
  for (const Piece& line : lines) {
    if (pages.back().text.size() >= 3000) pages.emplace_back();
    pages.back().text += line.text;
    pages.back().bytes += line.bytes;
  }
  return pages;
}

// 5,000 ideographs of legal prose with neither digits nor punctuation.
Piece ideograph_page() {
  const std::u32string prose =
      U"本院认为当事人对自己提出的诉讼请求所依据的事实或者反驳对方诉讼请求所依据的事实应当提供证据"
      U"加"
      U"以证明没有证据或者证据不足以证明当事人的事实主张的由负有举证责任的当事人承担不利后果依法成"
      U"立"
      U"的合同对当事人具有法律约束力当事人应当按照约定全面履行自己的义务";
  Piece page;
  while (page.text.size() < 5000) page.text += prose;
  page.text.resize(5000);
  page.bytes = velmora::u32_to_utf8(page.text).size();
  return page;
}

struct Fixture {
  Fixture() : home(make_home()), filter(std::make_unique<velmora::SensitiveWordFilter>(nullptr)) {
    lines = split_lines(load_corpus(home));
    pages = join_pages(lines);
    ideographs.push_back(ideograph_page());
  }
  ~Fixture() {
    filter.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  fs::path home;
  std::unique_ptr<velmora::SensitiveWordFilter> filter;
  std::vector<Piece> lines;
  std::vector<Piece> pages;
  std::vector<Piece> ideographs;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void run(benchmark::State& state, const std::vector<Piece>& pieces) {
  const velmora::SensitiveWordFilter& filter = *fixture().filter;
  std::size_t bytes = 0;
  for (const Piece& piece : pieces) bytes += piece.bytes;
  for (auto _ : state) {
    for (const Piece& piece : pieces) benchmark::DoNotOptimize(filter._replace_text(piece.text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["pieces"] = static_cast<double>(pieces.size());
}

void BM_ReplaceTextLines(benchmark::State& state) { run(state, fixture().lines); }
void BM_ReplaceTextPages(benchmark::State& state) { run(state, fixture().pages); }
void BM_ReplaceTextIdeographPage(benchmark::State& state) { run(state, fixture().ideographs); }

// The engine form, which also gives the spans of every replacement: what the writers call.
void run_with_spans(benchmark::State& state, const std::vector<Piece>& pieces) {
  const velmora::SensitiveWordFilter& filter = *fixture().filter;
  std::size_t bytes = 0;
  for (const Piece& piece : pieces) bytes += piece.bytes;
  for (auto _ : state) {
    for (const Piece& piece : pieces) benchmark::DoNotOptimize(filter.mask_text(piece.text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["pieces"] = static_cast<double>(pieces.size());
}

void BM_MaskTextLines(benchmark::State& state) { run_with_spans(state, fixture().lines); }
void BM_MaskTextPages(benchmark::State& state) { run_with_spans(state, fixture().pages); }

// A page of about `bytes` of UTF-8: `unit` repeated, then `tail` once.
Piece repeated_page(std::u32string_view unit, std::u32string_view tail, std::size_t bytes) {
  const std::size_t unit_bytes = velmora::u32_to_utf8(unit).size();
  Piece page;
  for (std::size_t i = 0; i < bytes / unit_bytes; ++i) page.text += unit;
  page.text += tail;
  page.bytes = velmora::u32_to_utf8(page.text).size();
  return page;
}

// Inputs that make a rule try many start positions, or many ways through its counted runs, before
// it fails; 1 MB each.
struct PathologicalCase {
  const char* name;
  std::u32string unit;
  std::u32string tail;
};

const PathologicalCase kPathological[] = {
    // email: a long run of address characters, every position a word boundary, and an "@" with no
    // domain after it.
    {"email_run_before_bare_at", U"a.", U"@"},
    {"email_run_before_domain_without_dot", U"a.", U"@example"},
    {"email_boundaryless_run_before_address", U"a", U"@example.com"},
    {"email_many_at_signs", U"a@b.", U"c"},
    // Many "@" whose domains would need a dot that only comes at the end of the page.
    {"email_at_signs_before_a_far_dot", U"a@", U"a.b.c.d.e1"},
    // case_id: a long whitespace run before a bracket that opens no case number.
    {"case_id_spaces_before_bracket", U" ", U"(2019)甲乙"},
    {"case_id_ideographs_after_year", U"甲", U""},
    {"case_id_brackets", U"（2019）甲乙1", U"号"},
    // address: ideographs with a digit just out of reach, and at every reach; the slowest is a run
    // of "市", which each of the rule's optional suffix groups may take or leave.
    {"address_ideographs_only", U"甲乙丙丁戊己庚辛壬癸", U""},
    {"address_digit_every_57",
     U"甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸甲乙"
     U"丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己1",
     U""},
    {"address_hyphens_and_ideographs", U"甲-", U"1"},
    {"address_provinces", U"甲乙省丙丁市", U"1"},
    {"address_city_suffixes", std::u32string(56, U'市') + U"1", U""},
    {"address_city_suffixes_two_digits", std::u32string(56, U'市') + U"1市1", U""},
    {"address_city_suffixes_then_house_number", std::u32string(56, U'市') + U"111", U""},
    // court: ideographs ending in an "法" or "检察" that no "院" follows.
    {"court_near_misses", U"甲乙丙法", U""},
    {"court_names", U"甲乙法院", U""},
    // Digit and letter rules on runs of what they are made of.
    {"digits_ones", U"1", U""},
    {"digits_phone_prefixes", U"13", U""},
    {"digits_bank_prefixes", U"62", U""},
    {"digits_identity_dates", U"11010519900307", U""},
    {"letters_passport", U"e", U""},
    {"letters_hex", U"A", U""},
    {"mac_pairs_with_separators", U"AA:", U""},
    {"credit_code_letters", U"9A1", U""},
};

// Each page at a quarter of its size and at full size: a linear rule takes four times as long on
// the second.
void register_pathological_pages() {
  for (const PathologicalCase& c : kPathological) {
    benchmark::RegisterBenchmark((std::string("BM_ReplaceTextPathologicalPage/") + c.name).c_str(),
                                 [c](benchmark::State& state) {
                                   const auto bytes = static_cast<std::size_t>(state.range(0));
                                   run(state,
                                       std::vector<Piece>{repeated_page(c.unit, c.tail, bytes)});
                                 })
        ->Arg(1 << 18)
        ->Arg(1 << 20)
        ->Unit(benchmark::kMillisecond);
  }
}

BENCHMARK(BM_ReplaceTextLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceTextPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceTextIdeographPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskTextLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskTextPages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  register_pathological_pages();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
