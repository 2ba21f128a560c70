// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <ATen/ATen.h>

#include <vector>

#include "bert_config.h"
#include "checkpoint.h"

namespace velmora::torch_plugin {

// A BERT encoder with a token-classification head, for inference only: embeddings (word,
// position, token type), post-norm encoder layers with the erf form of GELU, and a linear
// classifier. Holds its weights in single precision; immutable once built, so one instance may
// run on any thread.
class BertTokenClassifier {
 public:
  // Takes the weights from a checkpoint: names with or without the "bert." prefix, LayerNorm
  // "gamma"/"beta" for "weight"/"bias"; other entries (pooler, position ids) are ignored. Throws
  // std::runtime_error naming a missing, duplicated, non-floating or misshaped weight.
  BertTokenClassifier(const BertConfig& config, Weights weights);

  // The scores [length, num_labels] of one sequence of ids (a batch of one, attention on every
  // id, token type 0). Throws std::runtime_error when the sequence is empty, longer than the
  // position table, or holds an id outside the vocabulary.
  at::Tensor forward(const at::Tensor& ids) const;

  std::int64_t num_labels() const { return config_.num_labels; }

 private:
  struct Linear {
    at::Tensor weight, bias;
  };
  struct Norm {
    at::Tensor weight, bias;
  };
  struct Layer {
    Linear qkv;  // query, key and value stacked: [3 * hidden, hidden]
    Linear attention_out;
    Norm attention_norm;
    Linear intermediate, output;
    Norm output_norm;
  };

  at::Tensor layer_norm(const at::Tensor& x, const Norm& n) const;
  at::Tensor encoder_layer(const at::Tensor& x, const Layer& layer) const;

  BertConfig config_;
  at::Tensor word_embeddings_, position_embeddings_, token_type_embeddings_;
  Norm embedding_norm_;
  std::vector<Layer> layers_;
  Linear classifier_;
};

}  // namespace velmora::torch_plugin
