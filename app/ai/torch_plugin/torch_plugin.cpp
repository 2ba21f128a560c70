// SPDX-License-Identifier: AGPL-3.0-or-later
// The plugin's C entry points: each catches every failure and keeps its message for
// velmora_torch_last_error, since no C++ exception may cross into the engine.
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>
#include <c10/util/Exception.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "bert_model.h"
#include "torch_plugin_abi.h"

namespace {

namespace fs = std::filesystem;
using velmora::torch_plugin::BertTokenClassifier;

thread_local std::string g_last_error;

template <typename F, typename R>
R guarded(F&& f, R failed) {
  try {
    return f();
  } catch (const c10::Error& e) {
    g_last_error = e.what_without_backtrace();
  } catch (const std::exception& e) {
    g_last_error = e.what();
  } catch (...) {
    g_last_error = "unknown failure";
  }
  return failed;
}

// OpenMP keeps the thread count per calling thread: the count set where the model was loaded does
// not hold on the worker thread that runs it, which would otherwise start a team of the
// library's default size for every operation. Only OpenMP's own setting is made:
// at::set_num_threads would also record the count for every thread libtorch meets later, and each
// new thread (a run's worker, the threads of its OpenMP team) would then build libtorch's second
// pool anew, unused by this model, whose fresh threads spin for a while before they sleep.
void use_threads_here(int threads) {
  thread_local int set_here = 0;
  if (threads <= 0 || set_here == threads) return;
#ifdef _OPENMP
  // First the thread's one-time setup, which would otherwise reset the count at the first
  // operation: the copy inlined here and libtorch's own.
  at::internal::lazy_init_num_threads();
  static_cast<void>(at::get_num_threads());
  omp_set_num_threads(threads);
#else
  at::set_num_threads(threads);
#endif
  set_here = threads;
}

void set_threads(int threads) {
  if (threads <= 0) return;
  use_threads_here(threads);
  // One inference at a time: a pool of inter-op threads would only sit idle.
  try {
    at::set_num_interop_threads(1);
  } catch (const c10::Error&) {
    // Already settled by an earlier model of this process.
  }
}

}  // namespace

struct VelmoraTorchModel {
  std::unique_ptr<BertTokenClassifier> model;
  std::string weights_file;
  int threads = 0;
};

namespace {

// Runs one sequence of `length` ids and writes its scores, length x num_labels.
void run_sequence(const VelmoraTorchModel& model, const int64_t* ids, size_t length,
                  float* scores) {
  const at::Tensor input =
      at::from_blob(const_cast<int64_t*>(ids), {static_cast<int64_t>(length)}, at::kLong);
  const at::Tensor logits = model.model->forward(input).contiguous();
  std::memcpy(scores, logits.data_ptr<float>(),
              static_cast<size_t>(logits.numel()) * sizeof(float));
}

}  // namespace

extern "C" {

int velmora_torch_abi_version(void) { return VELMORA_TORCH_ABI_VERSION; }

const char* velmora_torch_last_error(void) { return g_last_error.c_str(); }

VelmoraTorchModel* velmora_torch_load(const char* model_dir, int threads) {
  return guarded(
      [&]() -> VelmoraTorchModel* {
        set_threads(threads);
        const fs::path dir(model_dir);
        const auto config = velmora::torch_plugin::read_bert_config(dir / "config.json");
        // Current publishers ship safetensors first; it needs no unpickling at all.
        const fs::path safetensors = dir / "model.safetensors";
        std::error_code ec;
        const bool use_safetensors = fs::exists(safetensors, ec);
        const fs::path file = use_safetensors ? safetensors : dir / "pytorch_model.bin";
        velmora::torch_plugin::Weights weights;
        try {
          weights = use_safetensors ? velmora::torch_plugin::read_safetensors(file)
                                    : velmora::torch_plugin::read_pytorch_checkpoint(file);
        } catch (const c10::Error& e) {
          throw std::runtime_error("cannot read the weights in '" + file.string() +
                                   "': " + e.what_without_backtrace());
        } catch (const std::exception& e) {
          throw std::runtime_error("cannot read the weights in '" + file.string() +
                                   "': " + e.what());
        }
        c10::InferenceMode guard;
        auto m = std::make_unique<VelmoraTorchModel>();
        try {
          m->model = std::make_unique<BertTokenClassifier>(config, std::move(weights));
        } catch (const std::exception& e) {
          throw std::runtime_error("'" + file.string() + "': " + e.what());
        }
        m->weights_file = file.string();
        m->threads = threads;
        return m.release();
      },
      static_cast<VelmoraTorchModel*>(nullptr));
}

void velmora_torch_free(VelmoraTorchModel* model) { delete model; }

size_t velmora_torch_num_labels(const VelmoraTorchModel* model) {
  return static_cast<size_t>(model->model->num_labels());
}

const char* velmora_torch_weights_file(const VelmoraTorchModel* model) {
  return model->weights_file.c_str();
}

int velmora_torch_forward(const VelmoraTorchModel* model, const int64_t* ids, size_t length,
                          float* scores) {
  return guarded(
      [&] {
        use_threads_here(model->threads);
        c10::InferenceMode guard;
        run_sequence(*model, ids, length, scores);
        return 0;
      },
      1);
}

int velmora_torch_forward_many(const VelmoraTorchModel* model, const int64_t* ids,
                               const size_t* starts, const size_t* lengths, size_t count,
                               float* const* scores) {
  return guarded(
      [&] {
        use_threads_here(model->threads);
        c10::InferenceMode guard;
        const auto run = [&](size_t i) {
          run_sequence(*model, ids + starts[i], lengths[i], scores[i]);
        };
#ifdef _OPENMP
        // One sequence per thread: inside the parallel region every operation and every BLAS
        // call of a sequence runs on its own thread, so the sequences need no synchronisation
        // between the steps of a layer, which costs most where sequences are short.
        const int team = static_cast<int>(std::min<size_t>(count, std::max(model->threads, 1)));
        if (team > 1 && !at::in_parallel_region()) {
          std::exception_ptr failure;
          std::atomic_flag failed = ATOMIC_FLAG_INIT;
          const auto n = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
          for (std::int64_t i = 0; i < n; ++i) {
            try {
              c10::InferenceMode thread_guard;  // the team's threads do not inherit the caller's
              run(static_cast<size_t>(i));
            } catch (...) {
              if (!failed.test_and_set()) failure = std::current_exception();
            }
          }
          if (failure) std::rethrow_exception(failure);
          return 0;
        }
#endif
        std::exception_ptr failure;
        for (size_t i = 0; i < count; ++i) {
          try {
            run(i);
          } catch (...) {
            if (!failure) failure = std::current_exception();
          }
        }
        if (failure) std::rethrow_exception(failure);
        return 0;
      },
      1);
}

}  // extern "C"
