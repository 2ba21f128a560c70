// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/exception_hook.h"

#include <cstdlib>
#include <iostream>

#include "common/logger.h"

namespace velmora::gui {

void exception_hook(std::exception_ptr failure) noexcept {
  try {
    logger().critical("Uncaught exception", failure);
  } catch (...) {
  }
  try {
    // The default report, as an unhandled failure would leave it on the error stream.
    std::cerr << failure_report(failure) << std::endl;
  } catch (...) {
  }
}

void run_guarded(const std::function<void()>& action) noexcept {
  try {
    action();
  } catch (...) {
    exception_hook(std::current_exception());
  }
}

namespace {

[[noreturn]] void report_and_abort() noexcept {
  if (std::exception_ptr failure = std::current_exception()) exception_hook(failure);
  std::abort();
}

}  // namespace

void install_terminate_handler() { std::set_terminate(report_and_abort); }

}  // namespace velmora::gui
