// SPDX-License-Identifier: AGPL-3.0-or-later
#include "bert_model.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace velmora::torch_plugin {
namespace {

std::string shape_text(at::IntArrayRef shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

// The checkpoint's names in one spelling: without the encoder's "bert." prefix, and with
// LayerNorm parameters as weight/bias (older checkpoints call them gamma/beta).
std::string canonical_name(std::string name) {
  if (name.starts_with("bert.")) name.erase(0, 5);
  if (name.ends_with(".gamma")) name.replace(name.size() - 6, 6, ".weight");
  if (name.ends_with(".beta")) name.replace(name.size() - 5, 5, ".bias");
  return name;
}

class WeightTable {
 public:
  explicit WeightTable(Weights weights) {
    for (auto& [name, tensor] : weights) {
      const std::string key = canonical_name(name);
      if (!table_.emplace(key, std::move(tensor)).second)
        throw std::runtime_error("weight '" + key + "' appears twice in the checkpoint");
    }
  }

  at::Tensor take(const std::string& name, std::vector<std::int64_t> shape) {
    const auto it = table_.find(name);
    if (it == table_.end()) throw std::runtime_error("weight '" + name + "' is missing");
    const at::Tensor& t = it->second;
    if (!at::isFloatingType(t.scalar_type()))
      throw std::runtime_error("weight '" + name + "' is not floating point");
    if (t.sizes() != at::IntArrayRef(shape)) {
      throw std::runtime_error("weight '" + name + "' has shape " + shape_text(t.sizes()) +
                               ", expected " + shape_text(shape));
    }
    return t.to(at::kFloat).contiguous();
  }

 private:
  std::map<std::string, at::Tensor> table_;
};

}  // namespace

BertTokenClassifier::BertTokenClassifier(const BertConfig& config, Weights weights)
    : config_(config) {
  WeightTable w(std::move(weights));
  const std::int64_t h = config.hidden_size;
  const std::int64_t inner = config.intermediate_size;
  const auto linear = [&](const std::string& name, std::int64_t out, std::int64_t in) {
    return Linear{w.take(name + ".weight", {out, in}), w.take(name + ".bias", {out})};
  };
  const auto norm = [&](const std::string& name) {
    return Norm{w.take(name + ".weight", {h}), w.take(name + ".bias", {h})};
  };
  word_embeddings_ = w.take("embeddings.word_embeddings.weight", {config.vocab_size, h});
  position_embeddings_ =
      w.take("embeddings.position_embeddings.weight", {config.max_position_embeddings, h});
  token_type_embeddings_ =
      w.take("embeddings.token_type_embeddings.weight", {config.type_vocab_size, h});
  embedding_norm_ = norm("embeddings.LayerNorm");
  for (std::int64_t i = 0; i < config.num_hidden_layers; ++i) {
    const std::string p = "encoder.layer." + std::to_string(i) + ".";
    layers_.push_back(
        Layer{linear(p + "attention.self.query", h, h), linear(p + "attention.self.key", h, h),
              linear(p + "attention.self.value", h, h), linear(p + "attention.output.dense", h, h),
              norm(p + "attention.output.LayerNorm"), linear(p + "intermediate.dense", inner, h),
              linear(p + "output.dense", h, inner), norm(p + "output.LayerNorm")});
  }
  classifier_ = linear("classifier", config.num_labels, h);
}

at::Tensor BertTokenClassifier::layer_norm(const at::Tensor& x, const Norm& n) const {
  return at::layer_norm(x, {config_.hidden_size}, n.weight, n.bias, config_.layer_norm_eps);
}

at::Tensor BertTokenClassifier::encoder_layer(const at::Tensor& x, const Layer& l) const {
  const std::int64_t length = x.size(0);
  const std::int64_t heads = config_.num_attention_heads;
  const std::int64_t head_size = config_.hidden_size / heads;
  // [length, hidden] -> [heads, length, head_size]
  const auto split = [&](const at::Tensor& t) {
    return t.view({length, heads, head_size}).transpose(0, 1);
  };
  const at::Tensor q = split(at::linear(x, l.query.weight, l.query.bias));
  const at::Tensor k = split(at::linear(x, l.key.weight, l.key.bias));
  const at::Tensor v = split(at::linear(x, l.value.weight, l.value.bias));
  // Every position attends to every other: with a batch of one there is no padding to mask.
  const at::Tensor scores =
      at::matmul(q, k.transpose(1, 2)) / std::sqrt(static_cast<double>(head_size));
  const at::Tensor context =
      at::matmul(at::softmax(scores, -1), v).transpose(0, 1).reshape({length, -1});
  const at::Tensor attended = layer_norm(
      at::linear(context, l.attention_out.weight, l.attention_out.bias) + x, l.attention_norm);
  const at::Tensor inner =
      at::gelu(at::linear(attended, l.intermediate.weight, l.intermediate.bias));  // erf form
  return layer_norm(at::linear(inner, l.output.weight, l.output.bias) + attended, l.output_norm);
}

at::Tensor BertTokenClassifier::forward(const at::Tensor& ids) const {
  const std::int64_t length = ids.size(0);
  if (length == 0) throw std::runtime_error("no token ids to run");
  if (length > config_.max_position_embeddings) {
    throw std::runtime_error(std::to_string(length) + " token ids exceed the model's " +
                             std::to_string(config_.max_position_embeddings) + " positions");
  }
  const auto [lowest, highest] = at::aminmax(ids);
  if (lowest.item<std::int64_t>() < 0 || highest.item<std::int64_t>() >= config_.vocab_size) {
    throw std::runtime_error("a token id lies outside the model's vocabulary of " +
                             std::to_string(config_.vocab_size));
  }
  at::Tensor x = at::embedding(word_embeddings_, ids) + position_embeddings_.narrow(0, 0, length) +
                 token_type_embeddings_[0];
  x = layer_norm(x, embedding_norm_);
  for (const Layer& layer : layers_) x = encoder_layer(x, layer);
  return at::linear(x, classifier_.weight, classifier_.bias);
}

}  // namespace velmora::torch_plugin
