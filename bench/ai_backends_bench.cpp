// The two back ends side by side on the same bert-base-sized random weights: extract on texts of
// 128 and 512 tokens, through ONNX Runtime, and through the PyTorch plugin with the weights read
// from pytorch_model.bin and from model.safetensors. outside_run_pct is the share of the time
// spent outside the model runs (tokenizing, building inputs, the plugin call's copies, arg-max,
// decoding, merging). The label names the BLAS library the process has loaded. The models come
// from `tools/make_torch_test_model.py --bench` (bench/data/bert-torch, or the folder named by
// VELMORA_BENCH_TORCH_MODELS); without them the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "ai/ai_ner.h"
#include "ai/wordpiece_tokenizer.h"
#include "bench_text.h"
#include "common/directories.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

fs::path models_dir() {
  if (const char* dir = std::getenv("VELMORA_BENCH_TORCH_MODELS")) return dir;
  return resource_base_dir() / "bench" / "data" / "bert-torch";
}

AiNer* recognizer(const std::string& variant) {
  static std::map<std::string, std::unique_ptr<AiNer>> loaded;
  auto& slot = loaded[variant];
  if (!slot) {
    const fs::path dir = models_dir() / variant;
    if (!AiNer::_has_model_files(dir)) return nullptr;
    slot = std::make_unique<AiNer>(dir);
  }
  return slot->enabled() ? slot.get() : nullptr;
}

std::u32string text_of_tokens(const WordpieceTokenizer& tokenizer, std::size_t tokens) {
  std::u32string text = bench::legal_text(tokens);
  while (!text.empty() && tokenizer.encode(text).ids.size() > tokens) text.pop_back();
  text.append(tokens - tokenizer.encode(text).ids.size(), U'的');
  return text;
}

// The BLAS libraries mapped into this process, e.g. "openblas-openmp/libblas.so.3".
std::string loaded_blas() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::string found;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos || line.find("blas") == std::string::npos) continue;
    const fs::path p(line.substr(slash));
    const std::string name = p.parent_path().filename().string() + "/" + p.filename().string();
    if (found.find(name) == std::string::npos) found += (found.empty() ? "" : " ") + name;
  }
  return found.empty() ? "no BLAS library mapped" : found;
}

void BM_Extract(benchmark::State& state, const std::string& variant) {
  AiNer* ner = recognizer(variant);
  if (!ner) {
    state.SkipWithError(("no usable model in " + (models_dir() / variant).string() +
                         ": run /usr/bin/python3 tools/make_torch_test_model.py --bench")
                            .c_str());
    return;
  }
  const auto tokens = static_cast<std::size_t>(state.range(0));
  const std::u32string text = text_of_tokens(*ner->tokenizer(), tokens);
  benchmark::DoNotOptimize(ner->extract(text));  // warm-up: first-run allocations
  ner->reset_run_stats();
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ner->extract(text));
    total += std::chrono::steady_clock::now() - started;
  }
  const auto& stats = ner->run_stats();
  state.counters["runs_per_text"] =
      static_cast<double>(stats.runs) / static_cast<double>(state.iterations());
  state.counters["outside_run_pct"] =
      100.0 * (1.0 - static_cast<double>(stats.run_time.count()) /
                         static_cast<double>(std::max<std::int64_t>(total.count(), 1)));
  state.SetLabel(*ner->backend() + ", " + loaded_blas());
}

BENCHMARK_CAPTURE(BM_Extract, onnx, std::string("onnx"))
    ->Arg(128)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract, pytorch_bin, std::string("bin"))
    ->Arg(128)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract, pytorch_safetensors, std::string("safetensors"))
    ->Arg(128)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
