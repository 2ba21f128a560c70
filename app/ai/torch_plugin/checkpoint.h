// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <ATen/ATen.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::torch_plugin {

// The named tensors of a checkpoint, in file order; each tensor owns its data.
using Weights = std::vector<std::pair<std::string, at::Tensor>>;

// Reads a "model.safetensors": an 8-byte little-endian header length, a JSON header naming each
// tensor's type, shape and byte range, then the raw little-endian data. Every range is checked
// against the file before use. Throws std::runtime_error naming the file and the fault.
Weights read_safetensors(const std::filesystem::path& file);

// Reads a state dict saved by torch.save, in the zip layout or the legacy one, through the
// restricted unpickler (which refuses anything but plain data, tensors and their storages).
// Entries that are not tensors are left out. Throws std::runtime_error or c10::Error naming the
// fault.
Weights read_pytorch_checkpoint(const std::filesystem::path& file);

}  // namespace velmora::torch_plugin
