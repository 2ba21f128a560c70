// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::torch_plugin {

// The shape of a BERT token classifier, from a model's "config.json"; members missing from the
// file take the usual BERT defaults (bert-base).
struct BertConfig {
  std::int64_t vocab_size = 30522;
  std::int64_t hidden_size = 768;
  std::int64_t num_hidden_layers = 12;
  std::int64_t num_attention_heads = 12;
  std::int64_t intermediate_size = 3072;
  std::int64_t max_position_embeddings = 512;
  std::int64_t type_vocab_size = 2;
  std::int64_t num_labels = 2;  // the entries of "id2label", else "num_labels"
  double layer_norm_eps = 1e-12;
};

// Reads and checks a BERT configuration. Throws std::runtime_error naming the file when it cannot
// be read or parsed, when neither "model_type" nor "architectures" says BERT (the message names
// what they say), or when a size is not a positive integer, the hidden size is not a multiple of
// the head count, or the activation or position embedding is of another kind than BERT's.
BertConfig read_bert_config(const std::filesystem::path& config_file);

}  // namespace velmora::torch_plugin
