// SPDX-License-Identifier: AGPL-3.0-or-later
// ONNX Runtime is opened at run time rather than linked, so the program starts (without the AI
// stage) where the library is missing; the C++ wrapper is initialised by hand from the opened
// library's API table.
#define ORT_API_MANUAL_INIT
#include "ai/onnx_runtime.h"

#include <onnxruntime_cxx_api.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "ai/runtime_library.h"
#include "common/directories.h"
#include "common/error.h"
#include "common/logger.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kKnownInputs = {"input_ids", "attention_mask",
                                                     "token_type_ids"};

// The runtime's state for the life of the process; never destroyed, because sessions and their
// worker threads may outlive any static destructor order we could pick.
struct BoundRuntime {
  void* library = nullptr;
  Ort::Env env{nullptr};
};
BoundRuntime* g_runtime = nullptr;

// Runtime messages of ERROR severity or above, held while one of our calls into the runtime runs
// on this thread. Such a failure comes back to us as the call's error, which our own line reports
// with the same text, so the runtime's copy is written only when no line of ours carries it.
struct HeldMessage {
  std::string message;
  std::string line;
};
thread_local std::vector<HeldMessage>* t_held = nullptr;

// Holds the runtime's error messages for the length of one call (see t_held). Whatever is still
// held at the end, because the call succeeded or failed with another text, is written at WARNING.
class RuntimeErrorHold {
 public:
  RuntimeErrorHold() : outer_(t_held) { t_held = &held_; }
  ~RuntimeErrorHold() {
    t_held = outer_;
    for (const HeldMessage& m : held_) logger().warning(m.line);
  }
  RuntimeErrorHold(const RuntimeErrorHold&) = delete;
  RuntimeErrorHold& operator=(const RuntimeErrorHold&) = delete;

  // The caller reports a failure with this text: the messages it contains are not written again.
  void reported(std::string_view failure) {
    std::erase_if(held_, [&](const HeldMessage& m) {
      return !m.message.empty() && failure.find(m.message) != std::string_view::npos;
    });
  }

 private:
  std::vector<HeldMessage>* outer_;
  std::vector<HeldMessage> held_;
};

// The runtime's own messages join the program's log instead of raw lines on standard error, its
// errors at WARNING: where one is ours to report, our own line says so at ERROR.
void ORT_API_CALL forward_runtime_log(void*, OrtLoggingLevel severity, const char* category,
                                      const char*, const char*, const char* message) {
  const LogLevel level =
      severity >= ORT_LOGGING_LEVEL_FATAL
          ? LogLevel::critical
          : (severity >= ORT_LOGGING_LEVEL_WARNING ? LogLevel::warning : LogLevel::info);
  std::string line = "AI Engine: ONNX Runtime";
  if (category && *category) line += std::string(" [") + category + "]";
  line += ": ";
  line += message ? message : "";
  if (severity >= ORT_LOGGING_LEVEL_ERROR && t_held) {
    t_held->push_back({message ? message : "", std::move(line)});
    return;
  }
  logger().log(level, line);
}

std::string quoted(const fs::path& p) { return "'" + path_text(p) + "'"; }

}  // namespace

std::vector<fs::path> default_runtime_libraries() {
  const char* const kLibraryName = onnx_runtime_library_name();
  std::vector<fs::path> candidates;
  const fs::path exe = executable_dir();
  if (!exe.empty()) candidates.push_back(exe / kLibraryName);
#ifndef _WIN32
  // An installed tree keeps the runtime in <prefix>/lib/velmora, out of the executables' folder.
  if (!exe.empty() && is_packaged_build())
    candidates.push_back(exe.parent_path() / "lib" / "velmora" / kLibraryName);
#endif
#ifdef VELMORA_ONNXRUNTIME_LIBDIR
  if (!is_packaged_build())
    candidates.push_back(fs::path(VELMORA_ONNXRUNTIME_LIBDIR) / kLibraryName);
#endif
  candidates.emplace_back(kLibraryName);  // a bare name: the system's library search
  return candidates;
}

void bind_onnx_runtime(const std::vector<fs::path>& candidates) {
  if (g_runtime) return;
  void* library = nullptr;
  fs::path opened;
  std::string tried;
  for (const fs::path& candidate : candidates) {
    // A path with a directory part is opened only if it is there, so the default search is
    // never reached through a name that merely looks like a path.
    std::error_code ec;
    if (candidate.has_parent_path() && !fs::exists(candidate, ec)) {
      tried += (tried.empty() ? "" : "; ") + quoted(candidate) + ": no such file";
      continue;
    }
    std::string why;
    library = open_runtime_library(candidate, why);
    if (library) {
      opened = candidate;
      break;
    }
    tried += (tried.empty() ? "" : "; ") + quoted(candidate) + ": " + why;
  }
  if (!library) {
    throw RuntimeNotFound("cannot load ONNX Runtime (" + std::string(onnx_runtime_library_name()) +
                          "): " + (tried.empty() ? "no place to look" : tried));
  }
  bind_onnx_runtime_library(library, opened);
}

void bind_onnx_runtime_library(void* library, const fs::path& opened) {
  if (g_runtime) return;
  using GetApiBase = const OrtApiBase* (*)();
  const auto get_api_base =
      reinterpret_cast<GetApiBase>(runtime_library_symbol(library, "OrtGetApiBase"));
  if (!get_api_base) {
    throw RuntimeNotFound(quoted(opened) + " is not ONNX Runtime: it has no OrtGetApiBase");
  }
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    const char* version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    throw RuntimeInitFailed("ONNX Runtime " + std::string(version) + " in " + quoted(opened) +
                            " does not offer API version " + std::to_string(ORT_API_VERSION));
  }
  Ort::InitApi(api);
  // Without this the runtime writes a telemetry debug file into the temporary directory.
  set_process_environment("ORT_DISABLE_TELEMETRY", "1");
  auto* runtime = new BoundRuntime;
  runtime->library = library;
  g_runtime = runtime;
}

bool onnx_runtime_bound() { return g_runtime != nullptr; }

namespace {

// The runtime's environment is made with the first session, not when the library is bound: it
// costs about 30 ms, which every run without a model would otherwise pay at start-up. Sessions are
// only made while the recognizer is built, on one thread, before any worker exists.
Ort::Env& runtime_env() {
  if (!g_runtime->env) {
    try {
      g_runtime->env = Ort::Env(ORT_LOGGING_LEVEL_WARNING, "velmora", forward_runtime_log, nullptr);
      g_runtime->env.DisableTelemetryEvents();
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("cannot create the ONNX Runtime environment: ") +
                               e.what());
    }
  }
  return g_runtime->env;
}

// The three inputs of `rows` windows of equal length: their ids, ones and zeros.
struct BatchInputs {
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;
  std::vector<std::int64_t> token_type_ids;
  std::array<std::int64_t, 2> shape;

  BatchInputs(std::span<const std::int64_t> ids, std::size_t rows)
      : input_ids(ids.begin(), ids.end()),
        attention_mask(ids.size(), 1),
        token_type_ids(ids.size(), 0),
        shape{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(ids.size() / rows)} {}

  std::vector<std::int64_t>& named(const std::string& name) {
    return name == "input_ids"        ? input_ids
           : name == "attention_mask" ? attention_mask
                                      : token_type_ids;
  }
};

// The scores of one row of the first output, whose shape is `dims`.
ChunkScores row_scores(const Ort::Value& first, const std::vector<std::int64_t>& dims,
                       std::size_t row) {
  ChunkScores scores;
  std::size_t count = 1;
  for (std::size_t i = 1; i < dims.size(); ++i) {
    if (dims[i] < 0) throw std::runtime_error("the model's first output has no definite shape");
    scores.shape.push_back(static_cast<std::size_t>(dims[i]));
    count *= scores.shape.back();
  }
  const std::size_t offset = row * count;
  switch (first.GetTensorTypeAndShapeInfo().GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
      const float* data = first.GetTensorData<float>() + offset;
      scores.values.assign(data, data + count);
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: {
      const double* data = first.GetTensorData<double>() + offset;
      scores.values.assign(data, data + count);
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
      // Half-precision exports give half-precision scores; each widens exactly.
      const Ort::Float16_t* data = first.GetTensorData<Ort::Float16_t>() + offset;
      scores.values.reserve(count);
      for (std::size_t i = 0; i < count; ++i) scores.values.push_back(data[i].ToFloat());
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: {
      const Ort::BFloat16_t* data = first.GetTensorData<Ort::BFloat16_t>() + offset;
      scores.values.reserve(count);
      for (std::size_t i = 0; i < count; ++i) scores.values.push_back(data[i].ToFloat());
      break;
    }
    default:
      throw std::runtime_error("the model's first output is not a floating-point tensor");
  }
  return scores;
}

bool free_first_axis(const std::vector<std::int64_t>& dims) { return !dims.empty() && dims[0] < 0; }

}  // namespace

struct OnnxSession::Impl {
  Ort::Session session{nullptr};
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<std::string> inputs;  // the fed subset of kKnownInputs, in the model's order
  std::vector<std::string> outputs;
  std::vector<const char*> input_names;
  std::vector<const char*> output_names;
  bool takes_batches = false;
  bool batch_rows_independent = false;

  // Runs `rows` windows; `dims` receives the first output's shape, and the caller picks rows.
  std::vector<Ort::Value> run(std::span<const std::int64_t> ids, std::size_t rows,
                              std::vector<std::int64_t>& dims) {
    BatchInputs batch(ids, rows);
    std::vector<Ort::Value> values;
    values.reserve(inputs.size());
    for (const std::string& name : inputs) {
      std::vector<std::int64_t>& data = batch.named(name);
      values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, data.data(), data.size(),
                                                              batch.shape.data(), 2));
    }
    std::vector<Ort::Value> outputs =
        session.Run(Ort::RunOptions{nullptr}, input_names.data(), values.data(), values.size(),
                    output_names.data(), output_names.size());
    const Ort::Value& first = outputs.front();
    if (!first.IsTensor()) throw std::runtime_error("the model's first output is not a tensor");
    dims = first.GetTensorTypeAndShapeInfo().GetShape();
    return outputs;
  }
};

OnnxSession::OnnxSession(const fs::path& model_file) {
  if (!g_runtime) throw std::runtime_error("ONNX Runtime is not available");
  RuntimeErrorHold hold;
  try {
    auto impl = std::make_unique<Impl>();
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(usable_cpu_count());
    impl->session = Ort::Session(runtime_env(), model_file.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < impl->session.GetInputCount(); ++i) {
      const std::string name = impl->session.GetInputNameAllocated(i, allocator).get();
      for (const char* known : kKnownInputs) {
        if (name == known) impl->inputs.push_back(name);
      }
    }
    for (std::size_t i = 0; i < impl->session.GetOutputCount(); ++i) {
      impl->outputs.push_back(impl->session.GetOutputNameAllocated(i, allocator).get());
    }
    if (impl->outputs.empty()) throw std::runtime_error("the model has no outputs");
    const auto output_info = impl->session.GetOutputTypeInfo(0);
    impl->takes_batches = !impl->inputs.empty() && output_info.GetONNXType() == ONNX_TYPE_TENSOR &&
                          output_info.GetTensorTypeAndShapeInfo().GetShape().size() == 3 &&
                          free_first_axis(output_info.GetTensorTypeAndShapeInfo().GetShape());
    for (std::size_t i = 0; i < impl->session.GetInputCount(); ++i) {
      const std::string name = impl->session.GetInputNameAllocated(i, allocator).get();
      if (std::find(impl->inputs.begin(), impl->inputs.end(), name) == impl->inputs.end()) continue;
      const auto info = impl->session.GetInputTypeInfo(i);
      if (info.GetONNXType() != ONNX_TYPE_TENSOR ||
          !free_first_axis(info.GetTensorTypeAndShapeInfo().GetShape())) {
        impl->takes_batches = false;
      }
    }
    const Ort::AllocatedStringPtr rows =
        impl->session.GetModelMetadata().LookupCustomMetadataMapAllocated("batch_rows_independent",
                                                                          allocator);
    impl->batch_rows_independent = rows && std::string_view(rows.get()) == "true";
    for (const auto& n : impl->inputs) impl->input_names.push_back(n.c_str());
    for (const auto& n : impl->outputs) impl->output_names.push_back(n.c_str());
    impl_ = std::move(impl);
  } catch (const Ort::Exception& e) {
    hold.reported(e.what());
    throw std::runtime_error(e.what());
  }
}

OnnxSession::~OnnxSession() = default;

const std::vector<std::string>& OnnxSession::fed_inputs() const { return impl_->inputs; }

ChunkScores OnnxSession::run(std::span<const std::int64_t> ids) const {
  RuntimeErrorHold hold;
  try {
    std::vector<std::int64_t> dims;
    const std::vector<Ort::Value> outputs = impl_->run(ids, 1, dims);
    if (dims.empty() || dims[0] < 1) {
      throw std::runtime_error("the model's first output has no batch row to take");
    }
    return row_scores(outputs.front(), dims, 0);
  } catch (const Ort::Exception& e) {
    hold.reported(e.what());
    throw std::runtime_error(e.what());
  }
}

std::vector<ChunkScores> OnnxSession::run_batch(std::span<const std::int64_t> ids,
                                                std::size_t rows) const {
  if (rows == 0 || ids.size() % rows != 0) {
    throw std::invalid_argument("a batch holds windows of equal length");
  }
  // A failed batch is run again window by window, whose failures are then reported by our lines.
  RuntimeErrorHold hold;
  try {
    std::vector<std::int64_t> dims;
    const std::vector<Ort::Value> outputs = impl_->run(ids, rows, dims);
    if (dims.empty() || dims[0] != static_cast<std::int64_t>(rows)) {
      throw std::runtime_error("the model's first output does not have one row per window");
    }
    std::vector<ChunkScores> scores;
    scores.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
      scores.push_back(row_scores(outputs.front(), dims, row));
    }
    return scores;
  } catch (const Ort::Exception& e) {
    hold.reported(e.what());
    throw std::runtime_error(e.what());
  }
}

bool OnnxSession::takes_batches() const { return impl_->takes_batches; }

bool OnnxSession::batch_rows_independent() const { return impl_->batch_rows_independent; }

}  // namespace velmora
