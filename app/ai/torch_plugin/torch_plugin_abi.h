// SPDX-License-Identifier: AGPL-3.0-or-later
/* The C interface between the engine and the BERT plugin (libvelmora_torch). The engine opens the
 * plugin at run time and finds these functions by name, so neither side sees the other's C++
 * types and the engine never includes a libtorch header. Every call may be made from any thread,
 * one call per model at a time. */
#ifndef VELMORA_TORCH_PLUGIN_ABI_H
#define VELMORA_TORCH_PLUGIN_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELMORA_TORCH_PLUGIN_BUILD)
#define VELMORA_TORCH_API __attribute__((visibility("default")))
#else
#define VELMORA_TORCH_API
#endif

/* Raised whenever the meaning of a function below changes. */
#define VELMORA_TORCH_ABI_VERSION 2

typedef struct VelmoraTorchModel VelmoraTorchModel;

/* The interface version the plugin was built with. */
VELMORA_TORCH_API int velmora_torch_abi_version(void);

/* The message of the calling thread's last failed call; valid until its next call. */
VELMORA_TORCH_API const char* velmora_torch_last_error(void);

/* Loads a BERT token classifier from a model directory (UTF-8 path): "config.json", and the
 * weights from "model.safetensors" when it is there, else "pytorch_model.bin". Uses `threads`
 * threads for inference (0: leave the library's default). Returns NULL on failure. */
VELMORA_TORCH_API VelmoraTorchModel* velmora_torch_load(const char* model_dir, int threads);

/* Frees a model returned by velmora_torch_load. */
VELMORA_TORCH_API void velmora_torch_free(VelmoraTorchModel* model);

/* The number of label columns of the model's scores. */
VELMORA_TORCH_API size_t velmora_torch_num_labels(const VelmoraTorchModel* model);

/* The file the weights were read from (UTF-8), owned by the model. */
VELMORA_TORCH_API const char* velmora_torch_weights_file(const VelmoraTorchModel* model);

/* Runs `length` token ids as one sequence of a batch of one (attention on every id, token type
 * 0) and writes length x num_labels scores, row-major, to `scores`. Returns 0 on success. */
VELMORA_TORCH_API int velmora_torch_forward(const VelmoraTorchModel* model, const int64_t* ids,
                                            size_t length, float* scores);

/* Runs `count` sequences as velmora_torch_forward runs each: sequence i is the ids
 * ids[starts[i]] .. ids[starts[i] + lengths[i] - 1], and its lengths[i] x num_labels scores go to
 * scores[i]. The sequences run side by side, each on one of the model's threads, the threads
 * taking the next sequence as they become free; with one sequence, or one thread, they run one
 * after another as velmora_torch_forward would. Every sequence is run even when another fails.
 * Returns 0 when all succeeded, else nonzero with the message of a failed one (the scores of the
 * others are then written but the caller cannot tell which). */
VELMORA_TORCH_API int velmora_torch_forward_many(const VelmoraTorchModel* model, const int64_t* ids,
                                                 const size_t* starts, const size_t* lengths,
                                                 size_t count, float* const* scores);

#ifdef __cplusplus
}
#endif

#endif
