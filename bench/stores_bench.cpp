// SPDX-License-Identifier: AGPL-3.0-or-later
// Large user stores: loading a word table of 10,000 to 1,000,000 entries, loading a whitelist of
// 100 MB, and masking 10 MB of text a line at a time with an empty table against a table of
// 10,000 words (a few of which occur in the text). Runs in a temporary home directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_text.h"
#include "common/directories.h"
#include "common/json_file.h"
#include "common/text.h"
#include "redaction/sensitive_filter.h"
#include "redaction/word_store.h"
#include "whitelist/whitelist_manager.h"

namespace {

namespace fs = std::filesystem;

fs::path make_home() {
  std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  const fs::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("APPDATA", home.c_str(), 1);
  setenv("LOCALAPPDATA", home.c_str(), 1);
  return home;
}

const fs::path& home() {
  static const fs::path dir = make_home();
  return dir;
}

// A name-like word of three ideographs, different for every i.
std::u32string name_word(std::size_t i) {
  std::u32string word = U"某";
  for (int k = 0; k < 2; ++k) {
    word += static_cast<char32_t>(0x4E00 + i % 5000);
    i /= 5000;
  }
  return word;
}

velmora::WordMap word_table(std::size_t entries) {
  velmora::WordMap words;
  for (std::size_t i = 0; i < entries; ++i) words.set(name_word(i), U"某人");
  return words;
}

void write_text(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void BM_LoadWordTable(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const fs::path file = home() / ("words-" + std::to_string(entries) + ".json");
  write_text(file, velmora::word_map_to_json(word_table(entries)));
  for (auto _ : state) {
    const velmora::WordMap words = velmora::load_word_map(file);
    if (words.size() != entries) state.SkipWithError("the table did not load whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(BM_LoadWordTable)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The user whitelist of about 100 MB: eight-ideograph terms, one per line.
void BM_LoadWhitelist100MB(benchmark::State& state) {
  const fs::path config = velmora::_get_config_dir();
  std::vector<std::u32string> terms;
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < (100u << 20); ++i) {
    std::u32string term = name_word(i) + name_word(i * 7919 + 13) + U"公司";
    bytes += velmora::u32_to_utf8(term).size() + 5;
    terms.push_back(std::move(term));
  }
  write_text(config / "whitelist.json", velmora::strings_to_json(terms));
  terms = {};
  const fs::path resources = home() / "resources";
  fs::create_directories(resources);
  for (auto _ : state) {
    velmora::WhitelistManager manager(resources);
    benchmark::DoNotOptimize(manager.is_whitelisted(U"x"));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * fs::file_size(config / "whitelist.json")));
  fs::remove(config / "whitelist.json");
}
BENCHMARK(BM_LoadWhitelist100MB)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10 MB of court-like text in lines of about 200 characters, as the .txt reader hands them over.
const std::vector<std::u32string>& ten_megabytes() {
  static const std::vector<std::u32string> lines = [] {
    std::vector<std::u32string> out;
    std::size_t bytes = 0;
    for (std::uint32_t seed = 1; bytes < (10u << 20); ++seed) {
      std::u32string line = velmora::bench::legal_text(200, seed) + U"\n";
      bytes += velmora::u32_to_utf8(line).size();
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

// range(0): table size; the table's first words are names that occur in the text.
void BM_MaskTenMegabytes(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  velmora::SensitiveWordFilter filter(nullptr);
  velmora::WordMap words;
  if (entries > 0) {
    for (const char* name : {"张伟", "李娜", "王强", "赵敏"})
      words.set(velmora::utf8_to_u32(name), U"某人");
    for (std::size_t i = 0; words.size() < entries; ++i) words.set(name_word(i), U"某人");
  }
  filter.update_sensitive_words(std::move(words));
  const auto& lines = ten_megabytes();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += velmora::u32_to_utf8(line).size();
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(filter._replace_text(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MaskTenMegabytes)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(home());
  return 0;
}
