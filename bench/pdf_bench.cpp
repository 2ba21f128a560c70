// SPDX-License-Identifier: AGPL-3.0-or-later
// PDF output: the text output and the redacted PDF output of the same documents (10, 50 and 100
// pages), and OCR of scanned pages (one page on one thread; 8 pages on 1, 2, 4 and 8 threads).
// Usage: pdf_bench [benchmark flags] [DIR]   (default bench/data, written by
// bench/pdf_make_document.py; bench/pdf_compare.sh times the tesseract command on the same page).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "documents/pdf/pdf_ocr.h"
#include "redaction/sensitive_filter.h"

namespace {
namespace fs = std::filesystem;

fs::path g_data;
fs::path g_home;

void Process(benchmark::State& state, velmora::PdfOutput output) {
  const velmora::SensitiveWordFilter filter(nullptr);
  const int pages = static_cast<int>(state.range(0));
  const fs::path input = g_data / ("pdf_bench_" + std::to_string(pages) + ".pdf");
  for (auto _ : state) {
    filter.process_file(input, g_home / "out", nullptr,
                        velmora::ProcessOptions{.pdf_output = output, .ocr = false});
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}

void TextOutput(benchmark::State& state) { Process(state, velmora::PdfOutput::text); }
void RedactedPdfOutput(benchmark::State& state) { Process(state, velmora::PdfOutput::pdf); }
// Wall-clock time: both outputs do most of their work in the reading helper, whose processor time
// is not this process's.
BENCHMARK(TextOutput)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RedactedPdfOutput)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Rendering at 300 dpi and OCR, the language data loaded once per thread included.
void OcrPages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  std::vector<int> numbers;
  for (int p = 1; p <= pages; ++p) numbers.push_back(p);
  for (auto _ : state) {
    const auto results = velmora::ocr_pdf_pages(g_data / "pdf_scan_8.pdf", numbers, threads);
    if (!results.front().text) state.SkipWithError(results.front().problem.c_str());
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(OcrPages)
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({8, 2})
    ->Args({8, 4})
    ->Args({8, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_data = argc > 1 ? fs::path(argv[1]) : fs::path("bench/data");
  // The filter's configuration and log live in a scratch home, not the user's.
  g_home = fs::temp_directory_path() / "velmora-pdf-bench";
  fs::create_directories(g_home);
  setenv("HOME", g_home.c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(g_home);
  return 0;
}
