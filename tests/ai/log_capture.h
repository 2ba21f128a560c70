// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"

namespace velmora::test {

// Keeps every record the logger writes as "LEVEL message", for tests that check log lines.
class LogCapture : public LogHandler {
 public:
  // The capture attached to the process's logger (attached on first use).
  static LogCapture& instance() {
    static const std::shared_ptr<LogCapture> capture = [] {
      auto c = std::make_shared<LogCapture>();
      logger().add_handler(c);
      return c;
    }();
    return *capture;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Every line captured since the process started, clearing or not.
  std::vector<std::string> ever() {
    std::lock_guard lock(mutex_);
    return ever_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // The captured lines that begin with `prefix` ("WARNING AI Engine: ...").
  std::vector<std::string> starting_with(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // The recognizer's own lines: messages that begin "AI Engine", without the runtime's forwarded
  // ones.
  std::vector<std::string> engine_lines() {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      const auto space = line.find(' ');
      const std::string_view message = std::string_view(line).substr(space + 1);
      if (message.starts_with("AI Engine") && !message.starts_with("AI Engine: ONNX Runtime")) {
        out.push_back(line);
      }
    }
    return out;
  }

 protected:
  void emit(const LogRecord& record, const std::string&) override {
    lines_.push_back(std::string(level_name(record.level)) + " " + record.message);
    ever_.push_back(lines_.back());
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string> ever_;
};

}  // namespace velmora::test
