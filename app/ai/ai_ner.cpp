// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ai/ai_ner.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <system_error>

#include "ai/entity_decoder.h"
#include "ai/onnx_runtime.h"
#include "ai/runtime_dll_setup.h"
#include "ai/torch_backend.h"
#include "ai/wordpiece_tokenizer.h"
#include "common/directories.h"
#include "common/error.h"
#include "common/json_file.h"
#include "common/logger.h"
#include "common/text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Unit state, settled once by the start-up and only read afterwards.
std::once_flag g_startup_once;
bool g_tokenizer_bound = false;
// The Visual C++ runtime DLLs a packaged Windows build found missing or too old, joined by ", ";
// empty elsewhere.
std::string g_missing_vc_runtime;

// A label id table is used for ids up to this bound; label maps are a few dozen entries.
constexpr std::int64_t kMaxTableLabelId = 1 << 16;

const std::string kOutside = "O";

// A file counts as there when an entry of that name is, even a dangling link: loading it then
// fails with a message that names it, instead of the directory being passed over in silence.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

fs::path onnx_file_in(const fs::path& dir) {
  const fs::path quantized = dir / "model_quantized.onnx";
  return entry_exists(quantized) ? quantized : dir / "model.onnx";
}

// The candidate list as the log shows it: ['a', 'b'], backslashes doubled.
std::string format_candidates(const std::vector<fs::path>& candidates) {
  std::string out = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i) out += ", ";
    out += '\'';
    for (const char c : path_text(candidates[i])) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    out += '\'';
  }
  return out + "]";
}

// The compiled-in tokenizer cannot be missing; binding it is a check that it is usable here.
bool bind_tokenizer() { return true; }

void run_startup(const std::vector<fs::path>& libraries) {
  // A packaged Windows build first makes its runtime folder loadable; elsewhere these do nothing.
  _prepare_windows_dll_path();
  _preload_windows_onnx_dlls();
  _debug_log_runtime_context();
  std::string failure_kind;
  // ONNX Runtime's DLL needs the Visual C++ runtime, which a new Windows may lack: loading it then
  // fails, or with a runtime older than 14.40 crashes the program. It is not tried at all.
  for (const std::string& dll : _missing_vc_runtime()) {
    if (!g_missing_vc_runtime.empty()) g_missing_vc_runtime += ", ";
    g_missing_vc_runtime += dll;
  }
  if (!g_missing_vc_runtime.empty()) {
    logger().warning(
        "AI Engine: Failed to import ONNX backend: the Microsoft Visual C++ 2015-2022 runtime "
        "(x64) is missing or too old (" +
        g_missing_vc_runtime + "); install it from Microsoft (vc_redist.x64.exe)");
    // The fallback is not tried either: it would load the same DLL.
    g_tokenizer_bound = bind_tokenizer();
    logger().info("AI Engine Debug: tokenizer_import=ok after ONNX import failure");
    return;
  }
  try {
    bind_onnx_runtime(libraries);
    g_tokenizer_bound = bind_tokenizer();
    return;
  } catch (const RuntimeNotFound& e) {
    logger().warning(std::string("AI Engine: Failed to import ONNX backend: ") + e.what());
    failure_kind = "import";
  } catch (const std::exception& e) {
    logger().warning(std::string("AI Engine: Failed to initialize ONNX backend: ") + e.what());
    failure_kind = "init";
  }
  // Only a packaged Windows build has a fallback (the runtime bound from its own folder);
  // elsewhere the runtime stays unbound. The tokenizer is still bound for a back end to use.
  _load_onnxruntime_fallback();
  try {
    g_tokenizer_bound = bind_tokenizer();
    logger().info("AI Engine Debug: tokenizer_import=ok after ONNX " + failure_kind + " failure");
  } catch (const std::exception& e) {
    logger().warning(std::string("AI Engine: Failed to import tokenizer backend: ") + e.what());
  }
}

std::string read_config_bytes(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec))
    throw std::runtime_error("'" + path_text(file) + "' is a directory");
  return read_file_bytes(file);
}

// A label id key: decimal digits with at most one sign. False when the key is not such a number;
// `id` is left empty for a number beyond the 64-bit range, which no label column can have.
bool parse_label_id(std::string_view key, std::optional<std::int64_t>& id) {
  id.reset();
  // from_chars takes a minus sign but not a plus sign.
  const bool plus = key.starts_with('+');
  if (plus) key.remove_prefix(1);
  const std::string_view digits = !plus && key.starts_with('-') ? key.substr(1) : key;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (ec == std::errc() && end == key.data() + key.size()) id = value;
  return true;
}

}  // namespace

LabelMap read_id2label(const fs::path& config_file) {
  const std::string where = "'" + path_text(config_file) + "'";
  const std::string bytes = read_config_bytes(config_file);
  // The JSON reader would skip a byte-order mark silently; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    throw std::runtime_error(where + " is not valid JSON: it begins with a UTF-8 byte-order mark");
  }
  if (!is_valid_utf8(bytes)) throw std::runtime_error(where + " is not UTF-8");
  nlohmann::ordered_json config;
  try {
    config = nlohmann::ordered_json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(where + " is not valid JSON: " + e.what());
  }
  if (!config.is_object()) throw std::runtime_error(where + ": the top level is not an object");
  LabelMap labels;
  const auto member = config.find("id2label");
  if (member == config.end()) return labels;
  if (!member->is_object()) throw std::runtime_error(where + ": \"id2label\" is not an object");
  for (const auto& [key, value] : member->items()) {
    std::optional<std::int64_t> id;
    if (!parse_label_id(key, id)) {
      throw std::runtime_error(where + ": id2label key '" + key + "' is not a decimal integer");
    }
    if (!value.is_string()) {
      throw std::runtime_error(where + ": id2label value of '" + key + "' is not a string");
    }
    if (!id) continue;
    // Keys such as "1" and "01" name the same id: the later value wins, the first place stays.
    const auto same = std::find_if(labels.begin(), labels.end(),
                                   [&](const auto& entry) { return entry.first == *id; });
    if (same != labels.end()) {
      same->second = value.get<std::string>();
    } else {
      labels.emplace_back(*id, value.get<std::string>());
    }
  }
  return labels;
}

void initialize_ai_runtime() { initialize_ai_runtime(default_runtime_libraries()); }

void initialize_ai_runtime(const std::vector<fs::path>& runtime_libraries) {
  std::call_once(g_startup_once, [&] { run_startup(runtime_libraries); });
}

// The unit start-up comes before the directory search, so that its log lines come first too.
AiNer::AiNer() : AiNer(resolve_after_startup()) {}

fs::path AiNer::resolve_after_startup() {
  initialize_ai_runtime();
  return _resolve_model_dir();
}

AiNer::AiNer(fs::path model_dir) {
  initialize_ai_runtime();
  logger().info("AI Engine: Loading model from " + path_text(model_dir));
  model_dir_ = std::move(model_dir);
  onnx_path_ = onnx_file_in(model_dir_);
  pytorch_path_ = model_dir_ / "pytorch_model.bin";
  vocab_path_ = model_dir_ / "vocab.txt";
  config_path_ = model_dir_ / "config.json";
  _load_model();
}

AiNer::~AiNer() = default;

std::vector<fs::path> AiNer::model_dir_candidates() {
  std::vector<fs::path> candidates;
  if (is_packaged_build()) candidates.push_back(executable_dir() / "resources" / "model");
  candidates.push_back(resources_dir() / "model");
  candidates.push_back(user_model_dir());
  return candidates;
}

fs::path AiNer::_resolve_model_dir() { return _resolve_model_dir(model_dir_candidates()); }

fs::path AiNer::_resolve_model_dir(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (_has_model_files(candidate)) {
      logger().info("AI Engine: Found model files in " + path_text(candidate));
      return candidate;
    }
  }
  logger().warning("AI Engine: Model files not found in candidates: " +
                   format_candidates(candidates));
  return candidates.empty() ? fs::path() : candidates.front();
}

bool AiNer::_has_model_files(const fs::path& model_dir) {
  return (entry_exists(onnx_file_in(model_dir)) && entry_exists(model_dir / "vocab.txt")) ||
         entry_exists(model_dir / "pytorch_model.bin");
}

void AiNer::_load_model() {
  if (_load_onnx_model() || _load_pytorch_model()) {
    check_labels();
    return;
  }
  logger().warning("AI Engine: No valid model found (Need ONNX or PyTorch model files)");
  note_load_failure();
}

namespace {

// The category of a label as the decoder reads it: after the first hyphen, "O" without one.
std::string_view label_category(std::string_view label) {
  const std::size_t hyphen = label.find('-');
  return hyphen == std::string_view::npos ? std::string_view("O") : label.substr(hyphen + 1);
}

// The first few labels of a map other than "O", for a message: "B-PER, I-PER, B-ORG, …".
std::string some_labels(const LabelMap& labels) {
  constexpr std::size_t kShown = 4;
  std::vector<std::string_view> shown;
  bool more = false;
  for (const auto& [id, label] : labels) {
    if (label == "O" || std::find(shown.begin(), shown.end(), label) != shown.end()) continue;
    if (shown.size() == kShown) {
      more = true;
      break;
    }
    shown.push_back(label);
  }
  std::string out;
  for (const std::string_view label : shown) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  if (more) out += ", \u2026";
  return out;
}

}  // namespace

void AiNer::check_labels() {
  for (const auto& [id, label] : id2label_) {
    if (is_target_category(label_category(label))) return;
  }
  masks_nothing_ = true;
  const std::string labels = some_labels(id2label_);
  // A model of another label scheme loads and runs but finds nothing Velmora masks: said at load,
  // since nothing later would show it.
  const std::string problem =
      labels.empty()
          ? "the model has no labels of entities (config.json is missing or names only \"O\" "
            "in \"id2label\"); it will mask nothing"
          : "the model's labels (" + labels +
                ") contain none of the categories Velmora masks; it will mask nothing";
  logger().warning("AI Engine: " + problem);
  load_problem_ = "The" + problem.substr(3) + ".";
}

void AiNer::note_load_failure() {
  if (load_failures_.empty()) return;
  std::string reasons;
  for (const std::string& reason : load_failures_) {
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
  }
  load_problem_ = "Model files were found in '" + path_text(model_dir_) +
                  "' but no back end loaded them: " + reasons + ".";
}

bool AiNer::_load_onnx_model() {
  if (entry_exists(onnx_path_)) {
    if (!onnx_runtime_bound()) {
      load_failures_.push_back(g_missing_vc_runtime.empty()
                                   ? "ONNX Runtime could not be loaded"
                                   : "the Microsoft Visual C++ runtime it needs is missing (" +
                                         g_missing_vc_runtime + ")");
    }
    if (!entry_exists(vocab_path_)) load_failures_.push_back("vocab.txt is missing");
  }
  if (!onnx_runtime_bound() || !g_tokenizer_bound || !entry_exists(onnx_path_) ||
      !entry_exists(vocab_path_)) {
    return false;
  }
  try {
    logger().info("AI Engine: Attempting to load ONNX model...");
    tokenizer_ = std::make_unique<WordpieceTokenizer>(vocab_path_);
    if (entry_exists(config_path_)) set_labels(read_id2label(config_path_));
    session_ = std::make_unique<OnnxSession>(onnx_path_);
    backend_ = "onnx";
    enabled_ = true;
    logger().info("AI Engine: ONNX model loaded successfully");
    return true;
  } catch (const std::exception& e) {
    logger().error(std::string("AI Engine: ONNX loading failed - ") + e.what());
    load_failures_.push_back(std::string("the ONNX model failed to load (") + e.what() + ")");
    return false;
  }
}

void AiNer::set_labels(LabelMap labels) {
  id2label_ = std::move(labels);
  labels_by_id_.clear();
  for (const auto& [id, label] : id2label_) {
    if (id < 0 || id >= kMaxTableLabelId) continue;
    const auto index = static_cast<std::size_t>(id);
    if (labels_by_id_.size() <= index) labels_by_id_.resize(index + 1, kOutside);
    labels_by_id_[index] = label;
  }
}

// ---- PyTorch back end ----
// The plugin (and libtorch with it) is opened only here, once the ONNX route has not succeeded,
// and only for a directory that holds weights for it: opening libtorch costs half a second and
// over 150 MB, which a start without a model must not pay. Without the plugin the route ends
// without a word of its own.
bool AiNer::_load_pytorch_model() {
  if (!entry_exists(pytorch_path_) && !entry_exists(model_dir_ / "model.safetensors")) return false;
  if (!bind_torch_plugin()) {
    load_failures_.push_back("the PyTorch back end is not installed");
    return false;
  }
  if (!entry_exists(pytorch_path_)) {
    load_failures_.push_back("the PyTorch back end needs pytorch_model.bin beside the weights");
    return false;
  }
  try {
    logger().info("AI Engine: Attempting to load PyTorch model...");
    tokenizer_ = load_pretrained_tokenizer(model_dir_);
    torch_model_ = std::make_unique<TorchModel>(model_dir_);
    // The plugin read the same config.json; an absent label map leaves every token "O".
    set_labels(entry_exists(config_path_) ? read_id2label(config_path_) : LabelMap{});
    backend_ = "pytorch";
    enabled_ = true;
    logger().info("AI Engine: PyTorch model loaded successfully");
    return true;
  } catch (const std::exception& e) {
    logger().error(std::string("AI Engine: PyTorch loading failed - ") + e.what());
    load_failures_.push_back(std::string("the PyTorch model failed to load (") + e.what() + ")");
    return false;
  }
}

// The same windows (the window step included), decoding and merge as the ONNX route, so that a
// text of any length is read whole and both back ends give the same entities for the same
// weights. A window whose run fails is logged and the others are read, as on the ONNX route; any
// other failure ends the call with what was found before it.
std::vector<Entity> AiNer::_extract_pytorch(const std::u32string& text) {
  return merge_chunk_entities(_find_pytorch(text));
}

std::vector<Entity> AiNer::_find_pytorch(const std::u32string& text) {
  std::vector<Entity> found;
  try {
    const TokenEncoding encoding = tokenizer_->encode(text);
    // Several windows of a text run side by side, one per thread; a window alone (a short
    // text, the shorter last window) runs on all the threads.
    const WindowSchedule schedule{.step = window_step_,
                                  .batch_size = torch_model_->windows_per_run()};
    std::vector<std::vector<float>> scores;
    WindowRunner runner;
    runner.run = [&](std::span<const Window> batch) {
      const auto started = std::chrono::steady_clock::now();
      if (batch.size() == 1) {
        scores.assign(1, torch_model_->scores(
                             std::span(encoding.ids).subspan(batch[0].start, batch[0].length)));
      } else {
        scores = torch_model_->scores(encoding.ids, batch);
      }
      run_stats_.run_time += std::chrono::steady_clock::now() - started;
      ++run_stats_.runs;
    };
    runner.read = [&](std::size_t index, const Window& window) {
      const std::vector<std::int64_t> labels =
          best_labels(scores.at(index), torch_model_->num_labels());
      if (labels.size() < window.length) {
        throw std::runtime_error("the model gives scores for fewer tokens than the chunk holds");
      }
      EntityDecoder decoder(text, found);
      for (std::size_t p = 1; p + 1 < window.length; ++p) {
        const auto& [a, b] = encoding.offsets[window.start + p];
        if (a == 0 && b == 0) continue;  // a special token
        decoder.feed(label_of(labels[p]), a, b);
      }
      decoder.close();
      ++run_stats_.windows;
      ++last_stats_.windows;
    };
    runner.failed = [&](const Window&, const std::exception& error) {
      ++last_stats_.windows;
      ++last_stats_.failed_windows;
      logger().error(std::string("PyTorch inference error: ") + error.what());
    };
    run_windows(encoding.ids.size(), schedule, runner);
  } catch (const std::exception& error) {
    logger().error(std::string("PyTorch inference error: ") + error.what());
  }
  return found;
}
// ---- end of the PyTorch back end ----

const std::string& AiNer::label_of(std::int64_t id) const {
  if (id >= 0 && static_cast<std::size_t>(id) < labels_by_id_.size()) {
    return labels_by_id_[static_cast<std::size_t>(id)];
  }
  if (id >= kMaxTableLabelId) {
    for (const auto& [key, label] : id2label_) {
      if (key == id) return label;
    }
  }
  return kOutside;
}

std::vector<Entity> AiNer::extract(const std::u32string& text) {
  last_stats_ = {};
  if (!enabled_ || text.empty()) return {};
  if (backend_ == "onnx") return _extract_onnx(text);
  if (backend_ == "pytorch") return _extract_pytorch(text);
  return {};
}

std::vector<Entity> AiNer::extract_for_masking(const std::u32string& text) {
  last_stats_ = {};
  if (!enabled_ || text.empty()) return {};
  return cover_chunk_entities(text, find_in_windows(text));
}

std::vector<Entity> AiNer::find_in_windows(const std::u32string& text) {
  if (backend_ == "onnx") return _find_onnx(text);
  if (backend_ == "pytorch") return _find_pytorch(text);
  return {};
}

namespace {

// The label id with the highest score in each of rows [first, last); on equal scores the lowest
// id wins, and a NaN score wins where it first appears, as an arg-max over floats does. A model
// whose scores are not one row per token, or too few rows for the chunk, fails here, outside the
// per-chunk handling of failed runs: such a model would fail every chunk of every text.
std::vector<std::int64_t> token_labels(const ChunkScores& scores, std::size_t first,
                                       std::size_t last) {
  if (scores.shape.size() != 2) {
    throw std::runtime_error("AI Engine: the model's scores have " +
                             std::to_string(scores.shape.size() + 1) +
                             " dimensions, expected [batch, tokens, labels]");
  }
  const std::size_t rows = scores.shape[0];
  const std::size_t cols = scores.shape[1];
  if (cols == 0) throw std::runtime_error("AI Engine: the model gives no label scores");
  if (rows < last) {
    throw std::runtime_error("AI Engine: the model gives scores for " + std::to_string(rows) +
                             " tokens, fewer than the chunk needs");
  }
  std::vector<std::int64_t> labels(last, 0);
  for (std::size_t row = first; row < last; ++row) {
    const double* v = scores.values.data() + row * cols;
    std::size_t best = 0;
    for (std::size_t j = 0; j < cols; ++j) {
      if (std::isnan(v[j])) {
        best = j;
        break;
      }
      if (v[j] > v[best]) best = j;
    }
    labels[row] = static_cast<std::int64_t>(best);
  }
  return labels;
}

}  // namespace

void AiNer::set_window_step(std::size_t step) {
  if (!is_supported_window_step(step)) {
    throw std::invalid_argument(
        "the window step must be " + std::to_string(WindowSchedule::default_step) + " or " +
        std::to_string(WindowSchedule::fast_step) + ", not " + std::to_string(step));
  }
  window_step_ = step;
}

std::size_t AiNer::max_batch() const {
  if (!session_ || !session_->takes_batches()) return 1;
  if (const std::size_t set = max_batch_) return set;
  return session_->batch_rows_independent() ? WindowSchedule::suggested_batch
                                            : WindowSchedule::default_batch;
}

void AiNer::set_max_batch(std::size_t windows) { max_batch_ = std::max<std::size_t>(windows, 1); }

// Decodes the inner positions of one window into `found`. The first and last position of every
// window are not read: they are the special tokens or lie at a window edge with too little
// context, and the neighbouring window reads them. The open entity is closed at the window's end,
// so no entity spans two windows.
void AiNer::read_window(const std::u32string& text, const TokenEncoding& encoding,
                        const Window& window, const ChunkScores& scores,
                        std::vector<Entity>& found) const {
  const std::vector<std::int64_t> labels = token_labels(scores, 1, window.length - 1);
  EntityDecoder decoder(text, found);
  for (std::size_t p = 1; p + 1 < window.length; ++p) {
    const auto& [a, b] = encoding.offsets[window.start + p];
    decoder.feed(label_of(labels[p]), a, b);
  }
  decoder.close();
}

std::vector<Entity> AiNer::_extract_onnx(const std::u32string& text) {
  return merge_chunk_entities(_find_onnx(text));
}

std::vector<Entity> AiNer::_find_onnx(const std::u32string& text) {
  static std::atomic<bool> announced{false};
  if (!announced.exchange(true)) {
    logger().info("AI Engine Debug: numeric_arrays=loaded_on_demand");
  }
  const TokenEncoding encoding = tokenizer_->encode(text);
  const WindowSchedule schedule{.step = window_step_, .batch_size = max_batch()};
  std::vector<Entity> found;
  std::vector<ChunkScores> scores;
  std::vector<std::int64_t> batch_ids;
  WindowRunner runner;
  runner.run = [&](std::span<const Window> batch) {
    const auto started = std::chrono::steady_clock::now();
    const std::span<const std::int64_t> ids(encoding.ids);
    if (batch.size() == 1) {
      scores.assign(1, session_->run(ids.subspan(batch[0].start, batch[0].length)));
    } else {
      // Neighbouring windows overlap, so a batch's rows are copied out one after another.
      batch_ids.clear();
      for (const Window& w : batch) {
        const auto row = ids.subspan(w.start, w.length);
        batch_ids.insert(batch_ids.end(), row.begin(), row.end());
      }
      scores = session_->run_batch(batch_ids, batch.size());
    }
    run_stats_.run_time += std::chrono::steady_clock::now() - started;
    ++run_stats_.runs;
  };
  runner.read = [&](std::size_t index, const Window& window) {
    read_window(text, encoding, window, scores[index], found);
    ++last_stats_.windows;
    ++run_stats_.windows;
  };
  runner.failed = [&](const Window& window, const std::exception& error) {
    ++last_stats_.windows;
    ++last_stats_.failed_windows;
    logger().error("AI Engine: Inference error on chunk " + std::to_string(window.start) + " - " +
                   error.what());
  };
  run_windows(encoding.ids.size(), schedule, runner);
  return found;
}

}  // namespace velmora
