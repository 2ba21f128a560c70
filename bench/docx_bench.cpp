// SPDX-License-Identifier: AGPL-3.0-or-later
// Paragraphs per second of .docx processing: read, mask every visited paragraph, rewrite, save.
// Usage: docx_bench [benchmark flags] [INPUT]   (default bench/data/docx_bench.docx, written by
// bench/docx_make_document.py; bench/docx_compare.sh runs this against the python-docx reference).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "documents/docx/docx_document.h"
#include "documents/docx/docx_package.h"
#include "redaction/sensitive_filter.h"

namespace {
namespace fs = std::filesystem;

void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

fs::path g_input;
fs::path g_home;

std::size_t count_paragraphs(const fs::path& input) {
  velmora::DocxPackage package(input);
  velmora::DocxDocument document(package.read("word/document.xml"), input);
  return document.rewrite_paragraphs([](std::u32string_view text) {
    return velmora::MaskedText{std::u32string(text), {}};
  });
}

void ProcessDocx(benchmark::State& state) {
  const velmora::SensitiveWordFilter filter(nullptr);
  const fs::path output = g_home / "processed_bench.docx";
  const auto paragraphs = static_cast<std::int64_t>(count_paragraphs(g_input));
  for (auto _ : state) filter.process_docx(g_input, output);
  state.SetItemsProcessed(state.iterations() * paragraphs);
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
}

// The same without the masking pipeline: what the package and XML work costs on its own.
void RewriteWithoutMasking(benchmark::State& state) {
  const fs::path output = g_home / "rewritten_bench.docx";
  std::size_t paragraphs = 0;
  for (auto _ : state) {
    velmora::DocxPackage package(g_input);
    velmora::DocxDocument document(package.read("word/document.xml"), g_input);
    paragraphs = document.rewrite_paragraphs([](std::u32string_view text) {
      return velmora::MaskedText{std::u32string(text), {}};
    });
    package.save_with_replacement(output, "word/document.xml", document.xml());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paragraphs));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_input = argc > 1 ? fs::path(argv[1]) : fs::path("bench/data/docx_bench.docx");
  if (!fs::exists(g_input)) {
    std::fprintf(stderr, "%s is missing: run /usr/bin/python3 bench/docx_make_document.py\n",
                 g_input.string().c_str());
    return 2;
  }
  // A fresh home, so that the word table of whoever runs the benchmark plays no part.
  g_home = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(std::random_device{}()));
  if (!fs::create_directory(g_home)) return 2;
  for (const char* name : {"HOME", "APPDATA", "LOCALAPPDATA"}) set_variable(name, g_home.string());

  benchmark::RegisterBenchmark("ProcessDocx", ProcessDocx)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RewriteWithoutMasking", RewriteWithoutMasking)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_home);
  return 0;
}
