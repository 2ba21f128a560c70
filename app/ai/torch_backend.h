// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ai/window_schedule.h"

struct VelmoraTorchModel;  // the plugin's model, opaque here

namespace velmora {

class WordpieceTokenizer;

// The places the BERT plugin is opened from, in order: <prefix>/lib/velmora in an installed tree,
// the build tree's lib/velmora in a development run. Fixed paths only: never the current
// directory, the library search path or a model directory, which a user can write to.
std::vector<std::filesystem::path> default_torch_plugin_paths();

// Opens the plugin (and with it libtorch) from the first candidate that opens and is the plugin,
// and keeps it open for the life of the process. Settled by the first call; later calls return
// its result. Never fails: a plugin that is missing, will not open (libtorch missing) or is of
// another interface version leaves the second back end unbound, without a log line.
bool bind_torch_plugin();
bool bind_torch_plugin(const std::vector<std::filesystem::path>& candidates);

// True once bind_torch_plugin has succeeded.
bool torch_plugin_bound();

// The WordPiece tokenizer of a model directory: "vocab.txt", lower-cased unless the directory's
// "tokenizer_config.json" sets "do_lower_case" to false. Throws std::runtime_error naming the
// file when the vocabulary cannot be read or the tokenizer configuration is not valid JSON with
// a boolean "do_lower_case".
std::unique_ptr<WordpieceTokenizer> load_pretrained_tokenizer(
    const std::filesystem::path& model_dir);

// A BERT token classifier of the plugin. Built once, only read afterwards (it holds the model's
// weights, so it is not copyable); run one chunk at a time.
class TorchModel {
 public:
  // Loads the model from `model_dir` ("config.json", and "model.safetensors" or
  // "pytorch_model.bin") with as many threads as the process may use. Throws std::runtime_error
  // with the plugin's message when the plugin is not bound or the model cannot be loaded.
  explicit TorchModel(const std::filesystem::path& model_dir);
  ~TorchModel();
  TorchModel(const TorchModel&) = delete;
  TorchModel& operator=(const TorchModel&) = delete;

  std::size_t num_labels() const { return num_labels_; }
  // The file the weights came from.
  const std::filesystem::path& weights_file() const { return weights_file_; }

  // The scores of one chunk of ids, ids.size() x num_labels(), row-major. Throws
  // std::runtime_error with the plugin's message when the run fails.
  std::vector<float> scores(std::span<const std::int64_t> ids) const;

  // The scores of several windows of one encoding, each as scores() gives it for its ids, in the
  // order of `windows`. Whole rounds of windows run side by side, one per thread; a remainder of
  // at most half the threads runs one window at a time on all of them. Throws std::runtime_error
  // with the plugin's message when any run fails, or std::out_of_range for a window past the end
  // of `ids`.
  std::vector<std::vector<float>> scores(std::span<const std::int64_t> ids,
                                         std::span<const Window> windows) const;

  // How many windows are worth running together: enough to keep every thread busy to the end.
  std::size_t windows_per_run() const { return windows_per_run_; }

 private:
  VelmoraTorchModel* model_ = nullptr;
  std::size_t num_labels_ = 0;
  std::size_t threads_ = 1;
  std::size_t windows_per_run_ = 1;
  std::filesystem::path weights_file_;
};

// The label id with the highest score in every row of `scores` (rows of `num_labels`); on equal
// scores the lowest id wins, and a NaN wins where it first appears, as an arg-max over floats does.
std::vector<std::int64_t> best_labels(std::span<const float> scores, std::size_t num_labels);

}  // namespace velmora
