#pragma once

#include <optional>
#include <string>

#include "ai/entity.h"

namespace velmora {

// The optional AI recognizer: finds the model directory and loads the model at construction,
// and never fails towards its callers (a failed load leaves it disabled).
class AiNer : public EntityRecognizer {
 public:
  AiNer();
  ~AiNer() override;
  AiNer(const AiNer&) = delete;
  AiNer& operator=(const AiNer&) = delete;

  bool enabled() const override { return enabled_; }
  // "onnx" or "pytorch" once a back end has loaded.
  const std::optional<std::string>& backend() const { return backend_; }
  std::vector<Entity> extract(const std::u32string& text) override;

 private:
  bool enabled_ = false;
  std::optional<std::string> backend_;
};

// The recognizer unit's one-time start-up: opens the inference runtime and binds the tokenizer.
// Call once, on the main thread, after the logger is set up and before the first AiNer is built;
// failures are logged as warnings and leave every later AiNer disabled.
void initialize_ai_runtime();

}  // namespace velmora
