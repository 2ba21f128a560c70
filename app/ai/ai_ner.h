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

}  // namespace velmora
