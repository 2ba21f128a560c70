// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>
#include <exception>

namespace velmora {

// Thrown where work stops because it was cancelled. Not a std::runtime_error on purpose: readers
// that catch runtime_error to carry on past a damaged part must not swallow a cancellation.
class OperationCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "processing was stopped"; }
};

// Asks work on another thread to stop at its next check. Thread-safe; cannot be reset.
class CancelToken {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
  // Throws OperationCancelled once cancel() was called.
  void throw_if_cancelled() const {
    if (cancelled()) throw OperationCancelled();
  }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace velmora
