// Throughput of `_replace_text` (no recognizer, empty word map: the ten pattern rules) on the
// benchmark corpus, cut the way documents are: a .txt line at a time, or a PDF page (about 3,000
// characters) at a time; and on a page of ideographs without a digit, the address rule's worst
// case.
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

BENCHMARK(BM_ReplaceTextLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceTextPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceTextIdeographPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
