// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ai/window_schedule.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velmora {
namespace {

// Runs one window by itself; false (after reporting it) when the run fails.
bool run_alone(const Window& window, const WindowRunner& runner) {
  try {
    runner.run(std::span(&window, 1));
  } catch (const std::exception& error) {
    runner.failed(window, error);
    return false;
  }
  runner.read(0, window);
  return true;
}

// Runs a batch of several windows at once; false when the run fails, and nothing is reported: the
// windows are then run one by one, which reports the failing ones.
bool run_together(std::span<const Window> batch, const WindowRunner& runner) {
  try {
    runner.run(batch);
  } catch (const std::exception&) {
    return false;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) runner.read(i, batch[i]);
  return true;
}

// The end of the run of windows from `first` that share its length, at most `limit` of them.
std::size_t batch_end(const std::vector<Window>& windows, std::size_t first, std::size_t limit) {
  std::size_t end = first + 1;
  while (end < windows.size() && end - first < limit &&
         windows[end].length == windows[first].length) {
    ++end;
  }
  return end;
}

}  // namespace

bool is_supported_window_step(std::size_t step) {
  return step == WindowSchedule::default_step || step == WindowSchedule::fast_step;
}

std::vector<Window> plan_windows(std::size_t total_length, std::size_t step) {
  if (step == 0 || step > WindowSchedule::max_length) {
    throw std::invalid_argument("window step " + std::to_string(step) + " is not between 1 and " +
                                std::to_string(WindowSchedule::max_length));
  }
  std::vector<Window> windows;
  for (std::size_t s = 0; s < total_length; s += step) {
    const std::size_t e = std::min(s + WindowSchedule::max_length, total_length);
    if (e - s <= 2) break;
    windows.push_back({s, e - s});
    if (e == total_length) break;
  }
  return windows;
}

void run_windows(std::size_t total_length, const WindowSchedule& schedule,
                 const WindowRunner& runner) {
  const std::vector<Window> windows = plan_windows(total_length, schedule.step);
  const std::size_t limit = std::max<std::size_t>(schedule.batch_size, 1);
  bool last_succeeded = true;
  for (std::size_t first = 0; first < windows.size();) {
    const std::size_t end = batch_end(windows, first, limit);
    const std::span<const Window> batch(windows.data() + first, end - first);
    if (batch.size() > 1 && run_together(batch, runner)) {
      last_succeeded = true;
    } else {
      for (const Window& window : batch) last_succeeded = run_alone(window, runner);
    }
    first = end;
  }
  if (windows.empty() || last_succeeded) return;
  // The window that reached the end failed: the tail is read from later starts instead, each
  // window shorter than the one before and each reaching the end.
  for (std::size_t s = windows.back().start + schedule.step; s < total_length; s += schedule.step) {
    if (total_length - s <= 2) break;
    if (run_alone({s, total_length - s}, runner)) break;
  }
}

}  // namespace velmora
