// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

// One model run's share of a whole-text encoding: the ids [start, start + length).
struct Window {
  std::size_t start = 0;
  std::size_t length = 0;

  friend bool operator==(const Window&, const Window&) = default;
};

// How windows slide over an encoding and how many of them one model run takes.
struct WindowSchedule {
  // Ids per window, the model's position limit.
  static constexpr std::size_t max_length = 512;
  // Every token away from the ends is read in four windows.
  static constexpr std::size_t default_step = 128;
  // Every token is read in two windows, one of which gives it at least 128 ids of context on each
  // side; about half the model runs of the default step.
  static constexpr std::size_t fast_step = 256;

  // Windows per model run unless batching pays: one. With a float bert-base model on four cores
  // batches measured no faster (the matrix products of one window of 512 ids already keep the
  // cores busy); a model quantized with one activation scale per run would label a window by its
  // neighbours too.
  static constexpr std::size_t default_batch = 1;
  // Windows per run for a model whose batch rows are computed apart (tools/quantize_model
  // --per-token-activations marks it): about a quarter less time than one at a time, a few
  // hundred megabytes of working memory with a bert-base model.
  static constexpr std::size_t suggested_batch = 4;

  std::size_t step = default_step;         // ids from one window start to the next
  std::size_t batch_size = default_batch;  // windows of equal length run together, at most
};

// True for the steps the recognizer offers: default_step and fast_step.
bool is_supported_window_step(std::size_t step);

// The windows of an encoding of `total_length` ids: starts 0, step, 2 * step, ... up to and
// including the first window that reaches the end. Empty when the encoding holds only the two
// special tokens (or fewer), which leaves nothing to read. Throws std::invalid_argument for a step
// of 0 or beyond max_length (tokens would go unread).
std::vector<Window> plan_windows(std::size_t total_length, std::size_t step);

// What running the windows of one text needs of a back end. Calls come from the thread that
// called run_windows.
struct WindowRunner {
  // Runs the model on windows of equal length (one batch, in order) and keeps their scores for
  // `read`; throws when the run fails.
  std::function<void(std::span<const Window> batch)> run;
  // Reads the scores of the batch's window at `index` of the last successful `run`. What it
  // throws passes on to run_windows' caller.
  std::function<void(std::size_t index, const Window& window)> read;
  // Reports a window whose run failed on its own.
  std::function<void(const Window& window, const std::exception& error)> failed;
};

// Runs and reads every window of an encoding of `total_length` ids, in start order, as one window
// at a time would: consecutive windows of equal length go together in batches of up to
// schedule.batch_size, and a batch that fails is run again window by window, so that `failed`
// reports exactly the windows that fail on their own. When the window that reaches the end fails,
// the tail is tried again from each later step (ever shorter windows) until one succeeds, the
// starts run out, or a window would hold 2 ids or fewer. Throws what `read` throws, and what
// plan_windows throws.
void run_windows(std::size_t total_length, const WindowSchedule& schedule,
                 const WindowRunner& runner);

}  // namespace velmora
