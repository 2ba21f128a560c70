// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <exception>
#include <functional>

namespace velmora::gui {

// The handler of every failure that no code caught: logs "Uncaught exception" at CRITICAL with the
// failure's report, then writes the default report to the error stream. Never throws.
void exception_hook(std::exception_ptr failure) noexcept;

// Runs `action`, handing any failure that escapes it to `exception_hook`. Slots whose failures
// belong to the hook use it, so that no exception unwinds through Qt's own frames.
void run_guarded(const std::function<void()>& action) noexcept;

// Makes std::terminate report an active failure through `exception_hook` before aborting.
void install_terminate_handler();

}  // namespace velmora::gui
