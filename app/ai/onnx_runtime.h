// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// The runtime library could not be found or opened, or is not ONNX Runtime.
class RuntimeNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The runtime library opened but failed while initialising (API version, environment).
class RuntimeInitFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The places to open ONNX Runtime from, in order: beside the executable, then <prefix>/lib/velmora
// (installed tree, not on Windows) or the build's third_party copy (development run), then the
// system's default library search.
std::vector<std::filesystem::path> default_runtime_libraries();

// Binds ONNX Runtime from the first candidate that opens: loads the library (never unloaded) and
// takes its API table. The process's one environment, whose log goes to the program's logger, is
// made with the first OnnxSession. Throws RuntimeNotFound or RuntimeInitFailed with a message
// naming the files tried. Call at most once, before any OnnxSession is made.
void bind_onnx_runtime(const std::vector<std::filesystem::path>& candidates);

// Binds ONNX Runtime from a library the caller has opened already (the Windows fallback opens it
// from its own folder): takes its API table, as bind_onnx_runtime does. Throws RuntimeNotFound when
// the library has no OrtGetApiBase, RuntimeInitFailed when it lacks the API version. Does nothing
// once a runtime is bound.
void bind_onnx_runtime_library(void* library, const std::filesystem::path& opened);

// True once bind_onnx_runtime has succeeded.
bool onnx_runtime_bound();

// The first (batch) row of a model's first output, row-major, and that row's shape. For a token
// classifier the shape is {tokens, labels}; a model with another output shape is only found out
// when its labels are read. Scores are kept in double so that a double-precision model's arg-max
// sees no ties that its own scores do not have.
struct ChunkScores {
  std::vector<double> values;
  std::vector<std::size_t> shape;
};

// One inference session on the CPU. Built once and only read afterwards (a session is expensive
// to create and holds the model's weights, so it is not copyable).
class OnnxSession {
 public:
  // Creates the session from the model file. Throws std::runtime_error with the runtime's message
  // when the runtime is not bound, its environment cannot be made, or the file is not a loadable
  // model. Call from one thread at a time.
  explicit OnnxSession(const std::filesystem::path& model_file);
  ~OnnxSession();
  OnnxSession(const OnnxSession&) = delete;
  OnnxSession& operator=(const OnnxSession&) = delete;

  // Runs one chunk of ids as a batch of one, feeding "input_ids", "attention_mask" (ones) and
  // "token_type_ids" (zeros), each only if the model declares it, and requesting every output.
  // Returns the first row of the first output. Throws std::runtime_error when the run fails or
  // that output is not a floating-point tensor with at least one row.
  ChunkScores run(std::span<const std::int64_t> ids) const;

  // Runs `rows` windows of equal length, their ids one after another in `ids`, as one batch of
  // that many rows, fed as run() feeds one. Returns each window's scores, in order. Throws
  // std::runtime_error when the run fails or the first output is not a floating-point tensor
  // with exactly `rows` rows. Only for a model that takes_batches().
  std::vector<ChunkScores> run_batch(std::span<const std::int64_t> ids, std::size_t rows) const;

  // True when the model declares a batch axis of free size on every input run() feeds and on its
  // first output, which has three axes ([batch, tokens, labels]).
  bool takes_batches() const;

  // True when the model's metadata says ("batch_rows_independent": "true", as tools/quantize_model
  // writes) that each row of a batch is computed apart from the others, so that running windows
  // together gives each the scores it gets alone.
  bool batch_rows_independent() const;

  // The names of the model's inputs that run() feeds, in the model's order.
  const std::vector<std::string>& fed_inputs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
