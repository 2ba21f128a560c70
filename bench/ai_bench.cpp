// The recognizer on a bert-base-sized model: extract on texts of 128, 512 and 5,000 tokens, and
// the share of the time spent outside the runtime's model runs (tokenizing, building inputs,
// decoding, merging). The model comes from tools/make_bert_benchmark_model.py (in
// bench/data/bert-base, or the folder named by VELMORA_BENCH_MODEL); without it the benchmarks
// are skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ai/ai_ner.h"
#include "ai/wordpiece_tokenizer.h"
#include "bench_text.h"
#include "common/directories.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

fs::path model_dir() {
  if (const char* dir = std::getenv("VELMORA_BENCH_MODEL")) return dir;
  return resource_base_dir() / "bench" / "data" / "bert-base";
}

AiNer* recognizer() {
  static const std::unique_ptr<AiNer> ner = []() -> std::unique_ptr<AiNer> {
    if (!AiNer::_has_model_files(model_dir())) return nullptr;
    initialize_ai_runtime();
    auto loaded = std::make_unique<AiNer>(model_dir());
    return loaded->enabled() ? std::move(loaded) : nullptr;
  }();
  return ner.get();
}

// A text whose encoding holds `tokens` ids, the two special tokens included.
std::u32string text_of_tokens(const WordpieceTokenizer& tokenizer, std::size_t tokens) {
  std::u32string text = bench::legal_text(tokens);
  while (!text.empty() && tokenizer.encode(text).ids.size() > tokens) text.pop_back();
  // Each ideograph is one token: fill up to the exact count.
  text.append(tokens - tokenizer.encode(text).ids.size(), U'的');
  return text;
}

void BM_Extract(benchmark::State& state) {
  AiNer* ner = recognizer();
  if (!ner) {
    state.SkipWithError(("no model in " + model_dir().string() +
                         ": run /usr/bin/python3 tools/make_bert_benchmark_model.py")
                            .c_str());
    return;
  }
  const auto tokens = static_cast<std::size_t>(state.range(0));
  const std::u32string text = text_of_tokens(*ner->tokenizer(), tokens);
  ner->reset_run_stats();
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ner->extract(text));
    total += std::chrono::steady_clock::now() - started;
  }
  const auto& stats = ner->run_stats();
  state.counters["tokens"] = static_cast<double>(ner->tokenizer()->encode(text).ids.size());
  state.counters["runs_per_text"] =
      static_cast<double>(stats.runs) / static_cast<double>(state.iterations());
  state.counters["outside_run_pct"] =
      100.0 * (1.0 - static_cast<double>(stats.run_time.count()) /
                         static_cast<double>(std::max<std::int64_t>(total.count(), 1)));
}
BENCHMARK(BM_Extract)->Arg(128)->Arg(512)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
