// SPDX-License-Identifier: AGPL-3.0-or-later
#include "bert_model.h"

#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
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

// Calls f(begin, end) on blocks of [0, count), one block per thread of the pool, each on its own
// thread. Inside a block every BLAS call runs single-threaded: the BLAS library's own threading
// makes its threads spin and yield to each other at every step of every product, which costs
// more processor time than it saves, the more so on a machine busy with other work.
template <typename F>
void for_blocks(std::int64_t count, const F& f) {
  const std::int64_t blocks = std::clamp<std::int64_t>(at::get_num_threads(), 1, count);
  at::parallel_for(0, count, (count + blocks - 1) / blocks,
                   [&](std::int64_t begin, std::int64_t end) {
                     c10::InferenceMode guard;  // the pool's threads do not inherit the caller's
                     f(begin, end);
                   });
}

// Calls f(i) for every i in [0, count), the threads of the pool taking the next i as they become
// free: for a few equal tasks, where a thread held up by other work on the machine must not hold
// up the rest. The single-threaded BLAS calls of for_blocks apply here too.
template <typename F>
void for_each_task(std::int64_t count, const F& f) {
#ifdef _OPENMP
  if (count > 1 && at::get_num_threads() > 1 && !at::in_parallel_region()) {
    std::exception_ptr failure;
    std::atomic_flag failed = ATOMIC_FLAG_INIT;
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < count; ++i) {
      try {
        c10::InferenceMode guard;  // the pool's threads do not inherit the caller's
        f(i);
      } catch (...) {
        if (!failed.test_and_set()) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
#endif
  for (std::int64_t i = 0; i < count; ++i) f(i);
}

enum class Then { nothing, gelu };

// out = x weight^T + bias, then GELU (the erf form) where asked. The output's columns are split
// across the threads: each reads all of x but only its own rows of the weight, which is the
// larger of the two for up to 512 positions, so no thread repacks another's share.
void linear_into(at::Tensor& out, const at::Tensor& x, const at::Tensor& weight,
                 const at::Tensor& bias, Then then = Then::nothing) {
  for_blocks(weight.size(0), [&](std::int64_t begin, std::int64_t end) {
    const std::int64_t width = end - begin;
    at::Tensor columns = out.narrow(1, begin, width);
    at::addmm_out(columns, bias.narrow(0, begin, width), x, weight.narrow(0, begin, width).t());
    if (then == Then::gelu) at::gelu_(columns);
  });
}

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
    // Query, key and value in one product: one pass over the input instead of three.
    const Linear query = linear(p + "attention.self.query", h, h);
    const Linear key = linear(p + "attention.self.key", h, h);
    const Linear value = linear(p + "attention.self.value", h, h);
    layers_.push_back(Layer{Linear{at::cat({query.weight, key.weight, value.weight}),
                                   at::cat({query.bias, key.bias, value.bias})},
                            linear(p + "attention.output.dense", h, h),
                            norm(p + "attention.output.LayerNorm"),
                            linear(p + "intermediate.dense", inner, h),
                            linear(p + "output.dense", h, inner), norm(p + "output.LayerNorm")});
  }
  classifier_ = linear("classifier", config.num_labels, h);
}

at::Tensor BertTokenClassifier::layer_norm(const at::Tensor& x, const Norm& n) const {
  return at::layer_norm(x, {config_.hidden_size}, n.weight, n.bias, config_.layer_norm_eps);
}

at::Tensor BertTokenClassifier::encoder_layer(const at::Tensor& x, const Layer& l) const {
  const std::int64_t length = x.size(0);
  const std::int64_t hidden = config_.hidden_size;
  const std::int64_t heads = config_.num_attention_heads;
  const std::int64_t head_size = hidden / heads;
  const double divisor = std::sqrt(static_cast<double>(head_size));
  // [length, 3 * hidden]: the queries, keys and values of every head side by side.
  at::Tensor qkv = at::empty({length, 3 * hidden}, x.options());
  linear_into(qkv, x, l.qkv.weight, l.qkv.bias);
  // One head at a time per thread. Every position attends to every other: with a batch of one
  // there is no padding to mask.
  const at::Tensor context = at::empty({length, hidden}, x.options());
  for_each_task(heads, [&](std::int64_t head) {
    const std::int64_t column = head * head_size;
    const at::Tensor q = qkv.narrow(1, column, head_size);
    const at::Tensor k = qkv.narrow(1, hidden + column, head_size);
    const at::Tensor v = qkv.narrow(1, 2 * hidden + column, head_size);
    at::Tensor scores = at::mm(q, k.t());
    scores.div_(divisor);
    at::Tensor out = context.narrow(1, column, head_size);
    at::mm_out(out, at::_softmax(scores, -1, false), v);
  });
  at::Tensor attended = at::empty({length, hidden}, x.options());
  linear_into(attended, context, l.attention_out.weight, l.attention_out.bias);
  attended = layer_norm(attended.add_(x), l.attention_norm);
  at::Tensor inner = at::empty({length, config_.intermediate_size}, x.options());
  linear_into(inner, attended, l.intermediate.weight, l.intermediate.bias, Then::gelu);
  at::Tensor out = at::empty({length, hidden}, x.options());
  linear_into(out, inner, l.output.weight, l.output.bias);
  return layer_norm(out.add_(attended), l.output_norm);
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
