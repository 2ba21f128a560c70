// WordPiece tokenizer throughput in MB of UTF-8 text per second, on a document-like text with a
// vocabulary in the manner of a Chinese BERT (ideographs, Latin letters and "##" pieces).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
