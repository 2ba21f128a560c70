// SPDX-License-Identifier: AGPL-3.0-or-later
// The recognizer's AI stage on a bert-base-sized model, every choice side by side in one run:
// fp32 (model.onnx) and int8 (model_quantized.onnx, from tools/quantize_model), one window per
// model run and batched, the default window step (128) and the fast one (256). Each
// configuration is measured twice: `extract` on the whole text, and a bare loop that sends the
// same windows through the runtime and does nothing else; their ratio is the time the program
// adds outside the runtime (tokenizing, building inputs, decoding, merging).
//
// The model folder is bench/data/bert-base (or VELMORA_BENCH_MODEL), made by
// tools/make_bert_benchmark_model.py; without model_quantized.onnx the int8 rows are skipped. The
// text is VELMORA_BENCH_CHARS characters of court-document prose (default 50,000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ai/ai_ner.h"
#include "ai/onnx_runtime.h"
#include "ai/window_schedule.h"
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

std::size_t text_chars() {
  if (const char* chars = std::getenv("VELMORA_BENCH_CHARS")) return std::stoul(chars);
  return 50000;
}

const std::u32string& bench_text() {
  static const std::u32string text = bench::legal_text(text_chars());
  return text;
}

// A model folder holding only the given ONNX file (linked), so that the recognizer loads exactly
// that one whatever else lies beside it.
fs::path folder_with(const std::string& onnx_name) {
  const fs::path dir = fs::temp_directory_path() / ("velmora-ai-bench-" + onnx_name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const std::string& name : {onnx_name, std::string("vocab.txt"), std::string("config.json")})
    fs::create_symlink(fs::absolute(model_dir() / name), dir / name);
  return dir;
}

// One loaded recognizer and one bare session per model file, shared by all configurations.
struct Loaded {
  std::unique_ptr<AiNer> ner;
  std::unique_ptr<OnnxSession> session;
};

Loaded* loaded(const std::string& onnx_name) {
  static std::map<std::string, std::unique_ptr<Loaded>> models;
  auto& slot = models[onnx_name];
  if (!slot) {
    slot = std::make_unique<Loaded>();
    if (fs::exists(model_dir() / onnx_name) && fs::exists(model_dir() / "vocab.txt")) {
      initialize_ai_runtime();
      const fs::path dir = folder_with(onnx_name);
      auto ner = std::make_unique<AiNer>(dir);
      if (ner->enabled()) {
        slot->session = std::make_unique<OnnxSession>(dir / onnx_name);
        slot->ner = std::move(ner);
      }
    }
  }
  return slot->ner ? slot.get() : nullptr;
}

struct Config {
  std::string model;  // the ONNX file name
  std::size_t batch;
  std::size_t step;
  bool bare;
};

std::string row_name(const Config& c) {
  return std::string(c.model == "model.onnx" ? "fp32" : "int8") + " step " +
         std::to_string(c.step) + (c.batch > 1 ? " batched" : " one-by-one");
}

// The same windows as extract runs, through the runtime alone.
void bare_loop(const OnnxSession& session, const std::vector<std::int64_t>& ids,
               const WindowSchedule& schedule) {
  const std::vector<Window> windows = plan_windows(ids.size(), schedule.step);
  std::vector<std::int64_t> rows;
  for (std::size_t first = 0; first < windows.size();) {
    std::size_t end = first + 1;
    while (end < windows.size() && end - first < schedule.batch_size &&
           windows[end].length == windows[first].length) {
      ++end;
    }
    if (end - first == 1) {
      benchmark::DoNotOptimize(
          session.run(std::span(ids).subspan(windows[first].start, windows[first].length)));
    } else {
      rows.clear();
      for (std::size_t i = first; i < end; ++i) {
        rows.insert(
            rows.end(), ids.begin() + static_cast<std::ptrdiff_t>(windows[i].start),
            ids.begin() + static_cast<std::ptrdiff_t>(windows[i].start + windows[i].length));
      }
      benchmark::DoNotOptimize(session.run_batch(rows, end - first));
    }
    first = end;
  }
}

void BM_AiStage(benchmark::State& state, Config config) {
  Loaded* model = loaded(config.model);
  if (!model) {
    state.SkipWithError(("no " + config.model + " in " + model_dir().string()).c_str());
    return;
  }
  AiNer& ner = *model->ner;
  ner.set_window_step(config.step);
  ner.set_max_batch(config.batch);
  const std::u32string& text = bench_text();
  const std::vector<std::int64_t> ids = ner.tokenizer()->encode(text).ids;
  const WindowSchedule schedule{.step = config.step, .batch_size = ner.max_batch()};
  ner.reset_run_stats();
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (config.bare) {
      bare_loop(*model->session, ids, schedule);
    } else {
      benchmark::DoNotOptimize(ner.extract(text));
    }
    total += std::chrono::steady_clock::now() - started;
  }
  state.counters["chars_per_s"] = benchmark::Counter(static_cast<double>(text.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["windows"] = static_cast<double>(plan_windows(ids.size(), config.step).size());
  if (!config.bare) {
    const auto& stats = ner.run_stats();
    const double iterations = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["runs"] = static_cast<double>(stats.runs) / iterations;
    // The same share measured inside the run itself: unlike the comparison with the bare loop,
    // it is not blurred by other load on the machine between the two measurements.
    state.counters["outside_run_pct"] =
        100.0 * (1.0 - static_cast<double>(stats.run_time.count()) /
                           (static_cast<double>(total.count()) + 1e-9));
  }
}

void register_all() {
  const std::size_t batch = WindowSchedule::suggested_batch;
  for (const char* model : {"model.onnx", "model_quantized.onnx"}) {
    for (const std::size_t step : {WindowSchedule::default_step, WindowSchedule::fast_step}) {
      for (const std::size_t b : {std::size_t{1}, batch}) {
        for (const bool bare : {false, true}) {
          const Config c{model, b, step, bare};
          benchmark::RegisterBenchmark(
              (row_name(c) + (bare ? " / bare runtime" : " / extract")).c_str(), BM_AiStage, c)
              ->Unit(benchmark::kSecond)
              ->UseRealTime()
              ->Iterations(1);
        }
      }
    }
  }
}

// The console report, then one table: characters per second of extract and of the bare loop of
// each configuration, and the share of extract's time spent outside the runtime.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.find(" / ");
      if (slash == std::string::npos) continue;
      auto& row = rows_[name.substr(0, slash)];
      // Repetitions keep the fastest run of each, the least disturbed by other load.
      double& seconds = name.find("bare", slash) != std::string::npos ? row.bare : row.extract;
      const double measured = run.GetAdjustedRealTime();
      if (seconds == 0 || measured < seconds) seconds = measured;
      order_.push_back(name.substr(0, slash));
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double chars = static_cast<double>(bench_text().size());
    std::printf("\n%zu characters, %zu windows per batch when batched\n", bench_text().size(),
                WindowSchedule::suggested_batch);
    std::printf("%-28s %14s %14s %12s\n", "configuration", "extract ch/s", "bare ch/s",
                "outside %");
    std::set<std::string> printed;
    for (const std::string& name : order_) {
      if (!printed.insert(name).second) continue;
      const Row& row = rows_[name];
      if (row.extract == 0 || row.bare == 0) continue;
      std::printf("%-28s %14.0f %14.0f %11.1f%%\n", name.c_str(), chars / row.extract,
                  chars / row.bare, 100.0 * (row.extract - row.bare) / row.extract);
    }
  }

 private:
  struct Row {
    double extract = 0;
    double bare = 0;
  };
  std::map<std::string, Row> rows_;
  std::vector<std::string> order_;
};

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::register_all();
  velmora::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
