// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ai/entity.h"

namespace velmora::test {

// A scripted recognizer: finds every occurrence of one name, as the AI recognizer would.
class NameFinder : public EntityRecognizer {
 public:
  explicit NameFinder(std::u32string name) : name_(std::move(name)) {}
  bool enabled() const override { return true; }
  std::vector<Entity> extract(const std::u32string& text) override {
    std::vector<Entity> found;
    for (auto at = text.find(name_); at != std::u32string::npos; at = text.find(name_, at + 1)) {
      found.push_back(Entity{name_, "name", at, at + name_.size()});
    }
    return found;
  }

 private:
  std::u32string name_;
};

}  // namespace velmora::test
