// SPDX-License-Identifier: AGPL-3.0-or-later
// WordPiece tokenizer throughput in MB of UTF-8 text per second on the benchmark corpus
// (bench/make_corpus.py's default output, or the UTF-8 file named by VELMORA_BENCH_CORPUS), a line
// at a time as the .txt reader hands text over, and in pages of about 3,000 characters; the
// vocabulary is in the manner of a Chinese BERT (ideographs, Latin letters and "##" pieces).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/wordpiece_tokenizer.h"
#include "bench_text.h"
#include "common/text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const WordpieceTokenizer& tokenizer() {
  static const std::unique_ptr<WordpieceTokenizer> t = [] {
    const fs::path file = fs::temp_directory_path() / "velmora_tokenizer_bench_vocab.txt";
    {
      std::ofstream out(file, std::ios::binary);
      out << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n";
      for (char c = '!'; c <= '~'; ++c) out << c << "\n";
      for (char c = 'a'; c <= 'z'; ++c) out << "##" << c << "\n";
      for (char c = '0'; c <= '9'; ++c) out << "##" << c << "\n";
      for (const char* w : {"beijing", "technology", "court", "example", "case", "email", "ltd",
                            "co", "cn", "qing", "##he", "##ing", "##nology"}) {
        out << w << "\n";
      }
      for (const char* p : {"，", "。", "：", "（", "）"}) out << p << "\n";
      std::string utf8;
      for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) {
        utf8.clear();
        append_utf8(utf8, c);
        out << utf8 << "\n";
      }
    }
    auto made = std::make_unique<WordpieceTokenizer>(file);
    std::remove(file.c_str());
    return made;
  }();
  return *t;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

const std::u32string& corpus() {
  static const std::u32string text = [] {
    if (const char* file = std::getenv("VELMORA_BENCH_CORPUS")) return utf8_to_u32(read_file(file));
    const fs::path out = fs::temp_directory_path() / "velmora_tokenizer_bench_corpus.txt";
    const std::string command = "/usr/bin/python3 '" +
                                (fs::path(__FILE__).parent_path() / "make_corpus.py").string() +
                                "' '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    std::u32string decoded = utf8_to_u32(read_file(out));
    std::remove(out.c_str());
    return decoded;
  }();
  return text;
}

// The corpus cut into lines (with their line feeds) or into pieces of `page` characters.
std::vector<std::u32string> pieces(std::size_t page) {
  std::vector<std::u32string> out;
  const std::u32string& text = corpus();
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = page ? std::min(text.size(), from + page) : text.find(U'\n', from);
    end = end == std::u32string::npos ? text.size() : (page ? end : end + 1);
    out.emplace_back(text.substr(from, end - from));
    from = end;
  }
  return out;
}

void BM_TokenizeCorpus(benchmark::State& state) {
  const std::vector<std::u32string> parts = pieces(static_cast<std::size_t>(state.range(0)));
  const std::size_t bytes = u32_to_utf8(corpus()).size();
  for (auto _ : state) {
    for (const auto& part : parts) {
      const TokenEncoding enc = tokenizer().encode(part);
      benchmark::DoNotOptimize(enc.ids.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["pieces"] = static_cast<double>(parts.size());
}
// 0: a line at a time; 3000: pages.
BENCHMARK(BM_TokenizeCorpus)->Arg(0)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_Tokenize(benchmark::State& state) {
  const std::u32string text = bench::legal_text(static_cast<std::size_t>(state.range(0)));
  const std::size_t bytes = u32_to_utf8(text).size();
  std::size_t ids = 0;
  for (auto _ : state) {
    const TokenEncoding enc = tokenizer().encode(text);
    ids = enc.ids.size();
    benchmark::DoNotOptimize(enc.ids.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(BM_Tokenize)->Arg(3000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
