// SPDX-License-Identifier: AGPL-3.0-or-later
// Measures what a faster choice changes in the recognizer's output, on the same text:
//
//   ai_compare labels MODEL_DIR FILE_A FILE_B [CHARS]
//       the share of read token positions whose label (the arg-max over the scores) is the same
//       with the two ONNX files of MODEL_DIR (model.onnx against model_quantized.onnx, say), the
//       time of each on the same windows (run in turn, so that other load on the machine falls on
//       both alike), and how many entities each finds that the other does not;
//   ai_compare steps MODEL_DIR FILE [CHARS]
//       how many entities the fast window step (256) finds that the default step (128) does not,
//       and the other way round;
//   ai_compare batch MODEL_DIR FILE [CHARS]
//       the same for windows run in batches against one window per run, and the time of each:
//       every group of windows runs both ways in turn (in alternating order), so that other load
//       on the machine falls on both alike;
//   ai_compare cover MODEL_DIR FILE [CHARS]
//       how many more characters are masked when every character any window put inside an
//       entity is masked (extract_for_masking) than with the merged entities (extract).
//
// The text is CHARS characters (default 50,000) of court-document prose, with names, companies
// and courts at many offsets. Not a test: it prints figures and asserts nothing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "ai/ai_ner.h"
#include "ai/onnx_runtime.h"
#include "ai/window_schedule.h"
#include "ai/wordpiece_tokenizer.h"
#include "bench_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A recognizer loaded from a scratch folder that holds only the given ONNX file (linked), so that
// it loads exactly that one whatever else lies beside it. The recognizer reads its files only
// while it is built, so the folder is removed before this returns, however loading went.
std::unique_ptr<AiNer> load_only(const fs::path& model_dir, const std::string& onnx_name) {
  struct Scratch {
    fs::path dir;
    ~Scratch() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } scratch{fs::temp_directory_path() /
            ("velmora-ai-compare-" + std::to_string(::getpid()) + "-" + onnx_name)};
  fs::remove_all(scratch.dir);
  fs::create_directories(scratch.dir);
  fs::create_symlink(fs::absolute(model_dir / onnx_name), scratch.dir / "model.onnx");
  for (const char* name : {"vocab.txt", "config.json"}) {
    if (fs::exists(model_dir / name))
      fs::create_symlink(fs::absolute(model_dir / name), scratch.dir / name);
  }
  return std::make_unique<AiNer>(scratch.dir);
}

using Key = std::tuple<std::size_t, std::size_t, std::string>;

std::set<Key> keys(const std::vector<Entity>& entities) {
  std::set<Key> out;
  for (const Entity& e : entities) out.emplace(e.start, e.end, e.type);
  return out;
}

std::size_t missing_from(const std::set<Key>& a, const std::set<Key>& b) {
  std::size_t n = 0;
  for (const Key& k : a) n += b.count(k) ? 0 : 1;
  return n;
}

std::vector<std::size_t> arg_max_rows(const ChunkScores& scores, std::size_t length) {
  std::vector<std::size_t> labels;
  const std::size_t cols = scores.shape.at(1);
  for (std::size_t row = 1; row + 1 < length; ++row) {
    const double* v = scores.values.data() + row * cols;
    std::size_t best = 0;
    for (std::size_t j = 1; j < cols; ++j) {
      if (v[j] > v[best]) best = j;
    }
    labels.push_back(best);
  }
  return labels;
}

void print_entities(const char* a, const std::vector<Entity>& ea, const char* b,
                    const std::vector<Entity>& eb) {
  const auto ka = keys(ea), kb = keys(eb);
  std::printf("entities: %zu with %s, %zu with %s; %zu only with %s, %zu only with %s\n", ka.size(),
              a, kb.size(), b, missing_from(ka, kb), a, missing_from(kb, ka), b);
}

int compare_labels(const fs::path& dir, const std::string& file_a, const std::string& file_b,
                   const std::u32string& text) {
  const auto loaded_a = load_only(dir, file_a);
  const auto loaded_b = load_only(dir, file_b);
  AiNer& a = *loaded_a;
  AiNer& b = *loaded_b;
  if (!a.enabled() || !b.enabled()) return 1;
  const OnnxSession session_a(dir / file_a), session_b(dir / file_b);
  const std::vector<std::int64_t> ids = a.tokenizer()->encode(text).ids;
  std::size_t same = 0, total = 0;
  // Each window runs on both models in turn, so that other load on the machine falls on both.
  std::chrono::duration<double> time_a{0}, time_b{0};
  for (const Window& w : plan_windows(ids.size(), WindowSchedule::default_step)) {
    const auto chunk = std::span(ids).subspan(w.start, w.length);
    const auto t0 = std::chrono::steady_clock::now();
    const ChunkScores sa = session_a.run(chunk);
    const auto t1 = std::chrono::steady_clock::now();
    const ChunkScores sb = session_b.run(chunk);
    time_a += t1 - t0;
    time_b += std::chrono::steady_clock::now() - t1;
    const auto la = arg_max_rows(sa, w.length);
    const auto lb = arg_max_rows(sb, w.length);
    for (std::size_t i = 0; i < la.size(); ++i) same += la[i] == lb[i] ? 1 : 0;
    total += la.size();
  }
  std::printf("%zu characters, %zu ids, %zu read positions\n", text.size(), ids.size(), total);
  std::printf(
      "labels agreeing: %.2f %%\n",
      100.0 * static_cast<double>(same) / static_cast<double>(std::max<std::size_t>(total, 1)));
  std::printf("time of the same windows: %.1f s with %s, %.1f s with %s (%.2fx)\n", time_a.count(),
              file_a.c_str(), time_b.count(), file_b.c_str(), time_b.count() / time_a.count());
  print_entities(file_a.c_str(), a.extract(text), file_b.c_str(), b.extract(text));
  return 0;
}

int compare_steps(const fs::path& dir, const std::string& file, const std::u32string& text) {
  const auto loaded = load_only(dir, file);
  AiNer& ner = *loaded;
  if (!ner.enabled()) return 1;
  const std::vector<Entity> by_default = ner.extract(text);
  ner.set_window_step(WindowSchedule::fast_step);
  const std::vector<Entity> fast = ner.extract(text);
  std::printf("%zu characters, %zu ids\n", text.size(), ner.tokenizer()->encode(text).ids.size());
  print_entities("step 128", by_default, "step 256", fast);
  return 0;
}

// How many more characters are masked when every character any window put inside an entity is
// masked (extract_for_masking) than with the merged entities alone (extract), at each step.
int compare_cover(const fs::path& dir, const std::string& file, const std::u32string& text) {
  const auto loaded = load_only(dir, file);
  AiNer& ner = *loaded;
  if (!ner.enabled()) return 1;
  const auto covered = [](const std::vector<Entity>& entities) {
    std::size_t n = 0;
    for (const Entity& e : entities) n += e.end - e.start;
    return n;
  };
  std::printf("%zu characters\n", text.size());
  for (const std::size_t step : {WindowSchedule::default_step, WindowSchedule::fast_step}) {
    ner.set_window_step(step);
    const std::vector<Entity> merged = ner.extract(text);
    const std::vector<Entity> masked = ner.extract_for_masking(text);
    const std::size_t a = covered(merged), b = covered(masked);
    std::printf(
        "step %zu: %zu entities cover %zu characters; masking the union: %zu entities, %zu "
        "characters (+%zu, +%.1f %% of the merged entities' characters, %.2f %% of the text)\n",
        step, merged.size(), a, masked.size(), b, b - a,
        100.0 * static_cast<double>(b - a) / static_cast<double>(std::max<std::size_t>(a, 1)),
        100.0 * static_cast<double>(b - a) / static_cast<double>(text.size()));
  }
  return 0;
}

int compare_batches(const fs::path& dir, const std::string& file, const std::u32string& text) {
  const auto loaded = load_only(dir, file);
  AiNer& ner = *loaded;
  if (!ner.enabled()) return 1;
  ner.set_max_batch(1);
  const std::vector<Entity> alone = ner.extract(text);
  ner.set_max_batch(WindowSchedule::suggested_batch);
  const std::vector<Entity> together = ner.extract(text);
  std::printf("%zu characters, batches of %zu\n", text.size(), ner.max_batch());
  print_entities("one by one", alone, "batched", together);

  const OnnxSession session(dir / file);
  const std::vector<std::int64_t> ids = ner.tokenizer()->encode(text).ids;
  const std::vector<Window> windows = plan_windows(ids.size(), WindowSchedule::default_step);
  const std::size_t batch = WindowSchedule::suggested_batch;
  std::chrono::duration<double> one_by_one{0}, batched{0};
  std::vector<std::int64_t> rows;
  for (std::size_t first = 0; first + batch <= windows.size(); first += batch) {
    if (windows[first + batch - 1].length != windows[first].length) break;
    rows.clear();
    for (std::size_t i = first; i < first + batch; ++i) {
      const auto row = std::span(ids).subspan(windows[i].start, windows[i].length);
      rows.insert(rows.end(), row.begin(), row.end());
    }
    const auto run_alone = [&] {
      const auto started = std::chrono::steady_clock::now();
      for (std::size_t i = first; i < first + batch; ++i)
        session.run(std::span(ids).subspan(windows[i].start, windows[i].length));
      one_by_one += std::chrono::steady_clock::now() - started;
    };
    const auto run_together = [&] {
      const auto started = std::chrono::steady_clock::now();
      session.run_batch(rows, batch);
      batched += std::chrono::steady_clock::now() - started;
    };
    if ((first / batch) % 2 == 0) {
      run_alone();
      run_together();
    } else {
      run_together();
      run_alone();
    }
  }
  std::printf("time of the same windows: %.1f s one by one, %.1f s in batches (%.2fx)\n",
              one_by_one.count(), batched.count(), batched.count() / one_by_one.count());
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool labels = mode == "labels" && (argc == 5 || argc == 6);
  const bool steps =
      (mode == "steps" || mode == "batch" || mode == "cover") && (argc == 4 || argc == 5);
  if (!labels && !steps) {
    std::fprintf(stderr,
                 "usage: ai_compare labels MODEL_DIR FILE_A FILE_B [CHARS]\n"
                 "       ai_compare steps MODEL_DIR FILE [CHARS]\n"
                 "       ai_compare batch MODEL_DIR FILE [CHARS]\n"
                 "       ai_compare cover MODEL_DIR FILE [CHARS]\n");
    return 2;
  }
  const int chars_arg = labels ? 5 : 4;
  const std::size_t chars = argc > chars_arg ? std::stoul(argv[chars_arg]) : 50000;
  initialize_ai_runtime();
  const std::u32string text = bench::legal_text(chars);
  if (labels) return compare_labels(argv[2], argv[3], argv[4], text);
  if (mode == "cover") return compare_cover(argv[2], argv[3], text);
  return mode == "steps" ? compare_steps(argv[2], argv[3], text)
                         : compare_batches(argv[2], argv[3], text);
}
