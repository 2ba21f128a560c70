// SPDX-License-Identifier: AGPL-3.0-or-later
/* The plugin's entry points over a library that is missing at run time, as the real plugin's
 * libtorch is on a machine without it: were the library found, this would bind as the plugin. */
#include <stddef.h>
#include <stdint.h>

#include "ai/torch_plugin/torch_plugin_abi.h"

int velmora_absent_dependency(void);

int velmora_torch_abi_version(void) {
  return velmora_absent_dependency() ? VELMORA_TORCH_ABI_VERSION : 0;
}
const char* velmora_torch_last_error(void) { return "no model here"; }
VelmoraTorchModel* velmora_torch_load(const char* model_dir, int threads) {
  (void)model_dir;
  (void)threads;
  return NULL;
}
void velmora_torch_free(VelmoraTorchModel* model) { (void)model; }
size_t velmora_torch_num_labels(const VelmoraTorchModel* model) {
  (void)model;
  return 0;
}
const char* velmora_torch_weights_file(const VelmoraTorchModel* model) {
  (void)model;
  return "";
}
int velmora_torch_forward(const VelmoraTorchModel* model, const int64_t* ids, size_t length,
                          float* scores) {
  (void)model;
  (void)ids;
  (void)length;
  (void)scores;
  return 1;
}
int velmora_torch_forward_many(const VelmoraTorchModel* model, const int64_t* ids,
                               const size_t* starts, const size_t* lengths, size_t count,
                               float* const* scores) {
  (void)model;
  (void)ids;
  (void)starts;
  (void)lengths;
  (void)count;
  (void)scores;
  return 1;
}
