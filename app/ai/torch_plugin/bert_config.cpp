// SPDX-License-Identifier: AGPL-3.0-or-later
#include "bert_config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace velmora::torch_plugin {
namespace {

using Json = nlohmann::ordered_json;

// Opens in binary mode so the parser gets the bytes exactly as stored. An empty file gives an
// empty string, which the caller's parse then rejects as invalid JSON.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + file.string() + "'");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read '" + file.string() + "'");
  return bytes.str();
}

// Either sign is enough: a "model_type" of exactly "bert", or one architecture name starting with
// "Bert". "BertForTokenClassification" passes; "RobertaForTokenClassification" does not, as the
// match is case-sensitive and from the start. Another "model_type" does not veto a matching
// architecture.
bool says_bert(const Json& config) {
  const auto type = config.find("model_type");
  if (type != config.end() && type->is_string() && *type == "bert") return true;
  const auto archs = config.find("architectures");
  if (archs == config.end() || !archs->is_array()) return false;
  for (const auto& a : *archs) {
    if (a.is_string() && a.get<std::string>().starts_with("Bert")) return true;
  }
  return false;
}

// Uses dump() rather than get<std::string>(), so a value of the wrong type is quoted in the
// message instead of raising a type error.
std::string what_it_says(const Json& config) {
  const auto type = config.find("model_type");
  const auto archs = config.find("architectures");
  return "model_type " + (type == config.end() ? std::string("missing") : type->dump()) +
         ", architectures " + (archs == config.end() ? std::string("missing") : archs->dump());
}

}  // namespace

BertConfig read_bert_config(const std::filesystem::path& config_file) {
  const std::string where = "'" + config_file.string() + "'";
  Json json;
  try {
    // A failure in read_text is a std::runtime_error, not a JSON exception, so it leaves past this
    // catch with its own message.
    json = Json::parse(read_text(config_file));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(where + " is not valid JSON: " + e.what());
  }
  if (!json.is_object()) throw std::runtime_error(where + ": the top level is not an object");
  if (!says_bert(json)) {
    throw std::runtime_error(where + " does not describe a BERT model (" + what_it_says(json) +
                             ")");
  }
  BertConfig c;
  // An absent key keeps the field's default; a present one must be an integer from 1 to
  // 2147483648. So 768.0 and null are refused, and an unsigned value too large for int64 turns
  // negative and fails the first bound.
  const auto size = [&](const char* key, std::int64_t& field) {
    const auto it = json.find(key);
    if (it == json.end()) return;
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0 ||
        it->get<std::int64_t>() > (std::int64_t(1) << 31)) {
      throw std::runtime_error(where + ": \"" + key + "\" is not a positive integer");
    }
    field = it->get<std::int64_t>();
  };
  size("vocab_size", c.vocab_size);
  size("hidden_size", c.hidden_size);
  size("num_hidden_layers", c.num_hidden_layers);
  size("num_attention_heads", c.num_attention_heads);
  size("intermediate_size", c.intermediate_size);
  size("max_position_embeddings", c.max_position_embeddings);
  size("type_vocab_size", c.type_vocab_size);
  size("num_labels", c.num_labels);
  // Must follow the "num_labels" read, because the label map wins: with "num_labels" 2 and nine
  // entries here, the result is 9. Only the entries are counted; their keys are not checked.
  if (const auto labels = json.find("id2label"); labels != json.end()) {
    if (!labels->is_object() || labels->empty())
      throw std::runtime_error(where + ": \"id2label\" is not an object of labels");
    c.num_labels = static_cast<std::int64_t>(labels->size());
  }
  if (const auto eps = json.find("layer_norm_eps"); eps != json.end()) {
    if (!eps->is_number() || eps->get<double>() <= 0)
      throw std::runtime_error(where + ": \"layer_norm_eps\" is not a positive number");
    c.layer_norm_eps = eps->get<double>();
  }
  // Each head takes an equal share: 768 over 12 heads gives 64, while 770 leaves 2 and is refused.
  if (c.hidden_size % c.num_attention_heads != 0) {
    throw std::runtime_error(where + ": the hidden size " + std::to_string(c.hidden_size) +
                             " is not a multiple of the " + std::to_string(c.num_attention_heads) +
                             " attention heads");
  }
  // Another activation or position scheme would give other scores from the same weights.
  if (const auto act = json.find("hidden_act"); act != json.end() && *act != "gelu") {
    throw std::runtime_error(where + ": the activation " + act->dump() +
                             " is not supported (only \"gelu\")");
  }
  // As with the activation, a missing key is accepted, but null or any other value differs from
  // the string and throws.
  if (const auto pos = json.find("position_embedding_type");
      pos != json.end() && *pos != "absolute") {
    throw std::runtime_error(where + ": the position embedding " + pos->dump() +
                             " is not supported (only \"absolute\")");
  }
  return c;
}

}  // namespace velmora::torch_plugin
