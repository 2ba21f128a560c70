// SPDX-License-Identifier: AGPL-3.0-or-later
// The two back ends side by side on the same bert-base-sized random weights: extract on texts of
// 128 and 512 tokens (one window each) and of 1,024 tokens (five windows), through ONNX Runtime,
// and through the PyTorch plugin with the weights read from pytorch_model.bin and from
// model.safetensors. cpu_s_per_text is the processor time of the whole process per text, spinning
// threads included. outside_run_pct is the share of the time spent outside the model runs
// (tokenizing, building inputs, the plugin call's copies, arg-max, decoding, merging). The label
// names the BLAS library the process has loaded. The models come from
// `tools/make_torch_test_model.py --bench` (bench/data/bert-torch, or the folder named by
// VELMORA_BENCH_TORCH_MODELS); without them the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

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

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_Extract(benchmark::State& state, const std::string& variant, bool on_worker) {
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
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (on_worker) {
      // As the program runs it: on a thread of its own, not the one that loaded the model.
      std::thread worker([&] { benchmark::DoNotOptimize(ner->extract(text)); });
      worker.join();
    } else {
      benchmark::DoNotOptimize(ner->extract(text));
    }
    total += std::chrono::steady_clock::now() - started;
  }
  // The processor time of all the process's threads: threads that spin while they wait for work
  // show here, and take it from whatever else runs on the machine, though the wall clock of an
  // idle machine hides them.
  state.counters["cpu_s_per_text"] =
      (process_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
  const auto& stats = ner->run_stats();
  state.counters["runs_per_text"] =
      static_cast<double>(stats.runs) / static_cast<double>(state.iterations());
  state.counters["outside_run_pct"] =
      100.0 * (1.0 - static_cast<double>(stats.run_time.count()) /
                         static_cast<double>(std::max<std::int64_t>(total.count(), 1)));
  state.SetLabel(*ner->backend() + ", " + loaded_blas());
}

#define VELMORA_EXTRACT_BENCHMARK(name, variant, on_worker)            \
  BENCHMARK_CAPTURE(BM_Extract, name, std::string(variant), on_worker) \
      ->Arg(128)                                                       \
      ->Arg(512)                                                       \
      ->Arg(1024)                                                      \
      ->Unit(benchmark::kMillisecond)                                  \
      ->UseRealTime()
VELMORA_EXTRACT_BENCHMARK(onnx, "onnx", false);
VELMORA_EXTRACT_BENCHMARK(pytorch_bin, "bin", false);
VELMORA_EXTRACT_BENCHMARK(pytorch_safetensors, "safetensors", false);
// The worker thread of a run is not the thread that loaded the model.
VELMORA_EXTRACT_BENCHMARK(onnx_on_worker, "onnx", true);
VELMORA_EXTRACT_BENCHMARK(pytorch_bin_on_worker, "bin", true);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
