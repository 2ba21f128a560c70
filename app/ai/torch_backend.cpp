// SPDX-License-Identifier: AGPL-3.0-or-later
// The engine's side of the BERT plugin: it is opened at run time and driven through the plain C
// interface of torch_plugin_abi.h, so the engine needs no libtorch header and a machine without
// libtorch simply has no second back end.
#include "ai/torch_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ai/runtime_library.h"
#include "ai/torch_plugin/torch_plugin_abi.h"
#include "ai/wordpiece_tokenizer.h"
#include "common/directories.h"
#include "common/error.h"
#include "common/json_file.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPluginName = "libvelmora_torch.so";

// The plugin's entry points, found once and kept; the library is never closed, because libtorch
// keeps threads and static state that do not survive being unloaded.
struct Plugin {
  decltype(&velmora_torch_last_error) last_error = nullptr;
  decltype(&velmora_torch_load) load = nullptr;
  decltype(&velmora_torch_free) free = nullptr;
  decltype(&velmora_torch_num_labels) num_labels = nullptr;
  decltype(&velmora_torch_weights_file) weights_file = nullptr;
  decltype(&velmora_torch_forward) forward = nullptr;
  decltype(&velmora_torch_forward_many) forward_many = nullptr;
};

std::once_flag g_bind_once;
const Plugin* g_plugin = nullptr;

template <typename F>
bool find(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(runtime_library_symbol(library, name));
  return out != nullptr;
}

const Plugin* open_plugin(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return nullptr;
  std::string error;  // a plugin that cannot be opened only means no second back end
  void* library = open_runtime_library(file, error);
  if (!library) return nullptr;
  decltype(&velmora_torch_abi_version) version = nullptr;
  auto plugin = std::make_unique<Plugin>();
  if (!find(library, "velmora_torch_abi_version", version) ||
      version() != VELMORA_TORCH_ABI_VERSION ||
      !find(library, "velmora_torch_last_error", plugin->last_error) ||
      !find(library, "velmora_torch_load", plugin->load) ||
      !find(library, "velmora_torch_free", plugin->free) ||
      !find(library, "velmora_torch_num_labels", plugin->num_labels) ||
      !find(library, "velmora_torch_weights_file", plugin->weights_file) ||
      !find(library, "velmora_torch_forward", plugin->forward) ||
      !find(library, "velmora_torch_forward_many", plugin->forward_many)) {
    // Not the plugin this engine was built for; it stays loaded, as unloading a library that
    // brought libtorch along is not safe.
    return nullptr;
  }
  return plugin.release();
}

const Plugin& plugin() {
  if (!g_plugin) throw std::runtime_error("the PyTorch plugin is not loaded");
  return *g_plugin;
}

bool lower_case_setting(const fs::path& model_dir) {
  const fs::path file = model_dir / "tokenizer_config.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return true;  // BERT's default
  const std::string where = "'" + path_text(file) + "'";
  nlohmann::json config;
  try {
    config = nlohmann::json::parse(read_file_bytes(file));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(where + " is not valid JSON: " + e.what());
  }
  if (!config.is_object()) throw std::runtime_error(where + ": the top level is not an object");
  const auto it = config.find("do_lower_case");
  if (it == config.end()) return true;
  if (!it->is_boolean()) throw std::runtime_error(where + ": \"do_lower_case\" is not a boolean");
  return it->get<bool>();
}

}  // namespace

std::vector<fs::path> default_torch_plugin_paths() {
  if (is_packaged_build()) {
    const fs::path exe = executable_dir();
    return {exe.parent_path() / "lib" / "velmora" / kPluginName};
  }
#ifdef VELMORA_TORCH_PLUGIN_BUILD_PATH
  return {fs::path(VELMORA_TORCH_PLUGIN_BUILD_PATH)};
#else
  return {};
#endif
}

bool bind_torch_plugin() { return bind_torch_plugin(default_torch_plugin_paths()); }

bool bind_torch_plugin(const std::vector<fs::path>& candidates) {
  std::call_once(g_bind_once, [&] {
    // libtorch's OpenMP threads spin between the many small parallel steps of a BERT run; on a
    // machine busy with other work the spinning threads are preempted by the hundred thousand
    // and a run takes several times as long. Sleeping while they wait costs little on an idle
    // machine. OpenMP reads the setting once, when it is loaded with the plugin; a value the
    // user set is kept.
    if (!std::getenv("OMP_WAIT_POLICY")) set_process_environment("OMP_WAIT_POLICY", "PASSIVE");
    for (const fs::path& candidate : candidates) {
      if ((g_plugin = open_plugin(candidate))) break;
    }
  });
  return g_plugin != nullptr;
}

bool torch_plugin_bound() { return g_plugin != nullptr; }

std::unique_ptr<WordpieceTokenizer> load_pretrained_tokenizer(const fs::path& model_dir) {
  const bool lower_case = lower_case_setting(model_dir);
  return std::make_unique<WordpieceTokenizer>(model_dir / "vocab.txt", lower_case);
}

TorchModel::TorchModel(const fs::path& model_dir) {
  const Plugin& p = plugin();
  const int threads = usable_cpu_count();
  model_ = p.load(path_text(model_dir).c_str(), threads);
  if (!model_) throw std::runtime_error(p.last_error());
  // A few windows per thread, so that a thread slowed by other work on the machine leaves the
  // others more than one window each to take up.
  threads_ = static_cast<std::size_t>(std::max(threads, 1));
  windows_per_run_ = 4 * threads_;
  num_labels_ = p.num_labels(model_);
  weights_file_ = p.weights_file(model_);
}

TorchModel::~TorchModel() { plugin().free(model_); }

std::vector<float> TorchModel::scores(std::span<const std::int64_t> ids) const {
  const Plugin& p = plugin();
  std::vector<float> out(ids.size() * num_labels_);
  if (p.forward(model_, ids.data(), ids.size(), out.data()) != 0) {
    throw std::runtime_error(p.last_error());
  }
  return out;
}

std::vector<std::vector<float>> TorchModel::scores(std::span<const std::int64_t> ids,
                                                   std::span<const Window> windows) const {
  const Plugin& p = plugin();
  std::vector<std::vector<float>> out(windows.size());
  std::vector<std::size_t> starts, lengths;
  std::vector<float*> targets;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Window& w = windows[i];
    if (w.start > ids.size() || w.length > ids.size() - w.start) {
      throw std::out_of_range("a window reaches past the end of the ids");
    }
    out[i].resize(w.length * num_labels_);
    starts.push_back(w.start);
    lengths.push_back(w.length);
    targets.push_back(out[i].data());
  }
  // Side by side, a window takes one thread for several times as long as it takes all of them:
  // the windows go together in whole rounds of one per thread, and the few left over run one
  // after another on all the threads, unless they would keep most threads busy anyway.
  std::size_t together = windows.size() / threads_ * threads_;
  if (2 * (windows.size() - together) > threads_) together = windows.size();
  if (together > 0 && p.forward_many(model_, ids.data(), starts.data(), lengths.data(), together,
                                     targets.data()) != 0) {
    throw std::runtime_error(p.last_error());
  }
  for (std::size_t i = together; i < windows.size(); ++i) {
    if (p.forward(model_, ids.data() + starts[i], lengths[i], targets[i]) != 0) {
      throw std::runtime_error(p.last_error());
    }
  }
  return out;
}

std::vector<std::int64_t> best_labels(std::span<const float> scores, std::size_t num_labels) {
  if (num_labels == 0) return {};
  std::vector<std::int64_t> labels(scores.size() / num_labels, 0);
  for (std::size_t row = 0; row < labels.size(); ++row) {
    const float* v = scores.data() + row * num_labels;
    std::size_t best = 0;
    for (std::size_t j = 0; j < num_labels; ++j) {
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

}  // namespace velmora
