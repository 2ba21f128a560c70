// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/span_composition.h"

#include <algorithm>
#include <iterator>

#include "common/thread_scratch.h"

namespace velmora {

void append_masked_range(std::u32string_view text, std::size_t start, std::size_t end,
                         std::u32string mask, std::string_view kind, std::vector<MaskSpan>& out,
                         KeptCharacter keep) {
  if (!holds_kept(text, start, end, keep)) {
    out.push_back(MaskSpan{start, end, std::move(mask), std::string(kind)});
    return;
  }
  std::size_t used = 0;
  std::size_t at = start;
  while (true) {
    while (at < end && keep(text[at])) ++at;
    if (at == end) return;
    std::size_t run_end = at;
    while (run_end < end && !keep(text[run_end])) ++run_end;
    std::size_t next = run_end;
    while (next < end && keep(text[next])) ++next;
    const std::size_t left = mask.size() - used;
    const std::size_t take = next == end ? left : std::min(run_end - at, left);
    out.push_back(MaskSpan{at, run_end, mask.substr(used, take), std::string(kind)});
    used += take;
    at = run_end;
  }
}

std::u32string without_kept(std::u32string_view text, std::size_t start, std::size_t end,
                            KeptCharacter keep) {
  std::u32string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    if (!keep(text[i])) out += text[i];
  }
  return out;
}

bool holds_kept(std::u32string_view text, std::size_t start, std::size_t end, KeptCharacter keep) {
  for (std::size_t i = start; i < end; ++i) {
    if (keep(text[i])) return true;
  }
  return false;
}

namespace {

// Makes room in `spans` for `count` spans and as many again when it must grow: the later stages'
// edits then compose without moving every span to a larger vector (on a text of many megabytes,
// two copies of them at once), and room that is never used takes no memory in a large block.
void grow_for(std::vector<MaskSpan>& spans, std::size_t count) {
  if (spans.capacity() < count) spans.reserve(2 * count);
}

// The common case of compose_spans: no edit touches an earlier span. Then each edit only moves to
// the original's coordinates and the two sorted lists merge, in place in `spans`. Returns false,
// changing nothing, when some edit does touch an earlier span.
bool merge_apart(std::vector<MaskSpan>& spans, std::vector<MaskSpan>& edits) {
  // Map the edits first: an edit between spans i-1 and i stands shifted by what spans 0..i-1
  // added or removed.
  std::ptrdiff_t shift = 0;
  std::size_t i = 0;
  for (const MaskSpan& edit : edits) {
    while (i < spans.size()) {
      const auto out_start =
          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(spans[i].start) + shift);
      const std::size_t out_end = out_start + spans[i].replacement.size();
      if (out_end > edit.start) {
        if (out_start < edit.end) return false;  // overlaps, or an empty span inside
        break;
      }
      shift += static_cast<std::ptrdiff_t>(spans[i].replacement.size()) -
               static_cast<std::ptrdiff_t>(spans[i].end - spans[i].start);
      ++i;
    }
  }
  shift = 0;
  i = 0;
  for (MaskSpan& edit : edits) {
    while (i < spans.size()) {
      const auto out_start =
          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(spans[i].start) + shift);
      if (out_start + spans[i].replacement.size() > edit.start) break;
      shift += static_cast<std::ptrdiff_t>(spans[i].replacement.size()) -
               static_cast<std::ptrdiff_t>(spans[i].end - spans[i].start);
      ++i;
    }
    const std::size_t length = edit.end - edit.start;
    edit.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(edit.start) - shift);
    edit.end = edit.start + length;
  }
  // Merge from the back, so that nothing is moved twice.
  std::size_t old_count = spans.size();
  std::size_t new_count = edits.size();
  grow_for(spans, old_count + new_count);
  spans.resize(old_count + new_count);
  for (std::size_t to = spans.size(); new_count > 0;) {
    --to;
    if (old_count > 0 && spans[old_count - 1].start > edits[new_count - 1].start) {
      spans[to] = std::move(spans[--old_count]);
    } else {
      spans[to] = std::move(edits[--new_count]);
    }
  }
  return true;
}

}  // namespace

namespace {

// The general case of compose_spans, in `spans`' own storage: the earlier spans are first moved
// up by as many places as there are edits, and the composition is then written from the front.
// Every result passes on or absorbs at least one earlier span or edit, so the writing never
// reaches an earlier span that is still to be read.
// Offsets of at most this many spans are kept from call to call.
constexpr std::size_t kKeptOffsets = 4096;

void compose_in_place(std::vector<MaskSpan>& spans, std::vector<MaskSpan>& edits) {
  // Where each earlier span's replacement stands in the stage's input, and where it ends in the
  // original (its own slot may be written over before the last look at it).
  const std::size_t n = spans.size();
  const std::size_t lift = edits.size();
  // Reused from call to call: the rules compose once each on every text.
  struct Offsets {
    std::vector<std::size_t> out_start;
    std::vector<std::size_t> out_end;
    std::vector<std::size_t> original_ends;
  };
  Offsets& offsets = thread_scratch<Offsets>();
  std::vector<std::size_t>& out_start = offsets.out_start;
  std::vector<std::size_t>& out_end = offsets.out_end;
  std::vector<std::size_t>& original_ends = offsets.original_ends;
  out_start.resize(n);
  out_end.resize(n);
  original_ends.resize(n);
  std::ptrdiff_t shift = 0;  // characters the spans so far added, minus those they removed
  for (std::size_t i = 0; i < n; ++i) {
    out_start[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(spans[i].start) + shift);
    out_end[i] = out_start[i] + spans[i].replacement.size();
    original_ends[i] = spans[i].end;
    shift += static_cast<std::ptrdiff_t>(spans[i].replacement.size()) -
             static_cast<std::ptrdiff_t>(spans[i].end - spans[i].start);
  }
  grow_for(spans, n + lift);
  spans.resize(n + lift);
  for (std::size_t i = n; i-- > 0;) spans[i + lift] = std::move(spans[i]);
  const auto old = [&](std::size_t i) -> MaskSpan& { return spans[i + lift]; };
  std::size_t written = 0;
  const auto put = [&](MaskSpan&& span) {
    if (&spans[written] != &span) spans[written] = std::move(span);
    ++written;
  };
  // A position of the input outside every earlier replacement, in the original: counted from the
  // end of the last span before it.
  const auto to_original = [&](std::size_t position, std::size_t spans_before) {
    if (spans_before == 0) return position;
    const std::size_t j = spans_before - 1;
    return original_ends[j] + (position - out_end[j]);
  };

  std::size_t next_old = 0;  // the first earlier span not yet passed on or absorbed
  std::size_t k = 0;
  while (k < edits.size()) {
    // Earlier spans that end before this edit begins are passed on as they are.
    while (next_old < n && out_end[next_old] <= edits[k].start) {
      put(std::move(old(next_old)));
      ++next_old;
    }
    // The component: this edit, the earlier spans it overlaps, and the following edits that
    // overlap the last of those.
    const std::size_t first_old = next_old;
    if (first_old == n || out_start[first_old] >= edits[k].end) {
      // The common case: the edit touches no earlier span and keeps its replacement as it is.
      MaskSpan& edit = edits[k];
      const std::size_t length = edit.end - edit.start;
      edit.start = to_original(edit.start, first_old);
      edit.end = edit.start + length;
      put(std::move(edit));
      ++k;
      continue;
    }
    std::size_t last_old = n;  // n: none absorbed yet
    const std::size_t a = edits[k].start;
    std::size_t position = a;  // how far into the input the replacement is built
    std::u32string replacement;
    std::string kind = std::move(edits[k].kind);
    std::size_t original_start = 0;
    std::size_t covered_end = 0;  // in the input
    bool ends_in_old = false;
    if (out_start[first_old] <= a) {
      // The edit starts inside (or at the start of) an earlier replacement: what that replacement
      // shows before the edit stays in the span.
      original_start = old(first_old).start;
      replacement.append(old(first_old).replacement, 0, a - out_start[first_old]);
    } else {
      original_start = to_original(a, first_old);
    }
    while (true) {
      MaskSpan& edit = edits[k];
      // Between two edits of one component: the earlier replacement both lie in.
      if (edit.start > position) {
        replacement.append(old(last_old).replacement, position - out_start[last_old],
                           edit.start - position);
      }
      replacement += edit.replacement;
      position = edit.end;
      covered_end = edit.end;
      ends_in_old = false;
      // Earlier spans that this edit overlaps; an empty one counts when it lies strictly inside.
      std::size_t i = last_old == n ? first_old : last_old + 1;
      if (last_old != n && out_end[last_old] > edit.end) {
        ends_in_old = true;
      } else {
        for (; i < n && out_start[i] < edit.end; ++i) {
          last_old = i;
          if (out_end[i] > edit.end) {
            ends_in_old = true;
            break;
          }
        }
      }
      ++k;
      // The next edit joins when it begins inside the earlier span this one ends in.
      if (!ends_in_old || k == edits.size() || edits[k].start >= out_end[last_old]) break;
    }
    std::size_t original_end = 0;
    if (ends_in_old) {
      replacement.append(old(last_old).replacement, position - out_start[last_old]);
      original_end = original_ends[last_old];
    } else {
      original_end = to_original(covered_end, last_old == n ? first_old : last_old + 1);
    }
    put(MaskSpan{original_start, original_end, std::move(replacement), std::move(kind)});
    if (last_old != n) next_old = last_old + 1;
  }
  for (; next_old < n; ++next_old) put(std::move(old(next_old)));
  spans.resize(written);
  // The offsets of one huge text are not kept for the rest of the thread's life.
  if (n > kKeptOffsets) {
    std::vector<std::size_t>().swap(out_start);
    std::vector<std::size_t>().swap(out_end);
    std::vector<std::size_t>().swap(original_ends);
  }
}

}  // namespace

std::vector<MaskSpan> compose_spans(std::vector<MaskSpan> spans, std::vector<MaskSpan> edits) {
  if (edits.empty()) return spans;
  if (spans.empty()) return edits;
  if (merge_apart(spans, edits)) return spans;
  compose_in_place(spans, edits);
  return spans;
}

void compose_into(std::vector<MaskSpan>& spans, std::vector<MaskSpan>& edits) {
  if (edits.empty()) return;
  if (spans.empty() && edits.size() > 64) {
    // A long text's many edits are taken over whole rather than held twice while moved.
    spans.swap(edits);
    return;
  }
  if (spans.empty()) {
    spans.reserve(std::max<std::size_t>(8, edits.size()));
    spans.insert(spans.end(), std::make_move_iterator(edits.begin()),
                 std::make_move_iterator(edits.end()));
    return;
  }
  if (merge_apart(spans, edits)) return;
  compose_in_place(spans, edits);
}

namespace {

// The first of `spans` that ends after `at`.
std::vector<MaskSpan>::iterator first_ending_after(std::vector<MaskSpan>& spans, std::size_t at) {
  return std::upper_bound(
      spans.begin(), spans.end(), at,
      [](std::size_t position, const MaskSpan& span) { return position < span.end; });
}

// Whether `span` shows the original character at `at` where it stood: a replacement as long as
// what it replaced, holding that character at the same place (a kept first digit, say).
bool shows_in_place(const MaskSpan& span, std::u32string_view original, std::size_t at) {
  return span.replacement.size() == span.end - span.start &&
         span.replacement[at - span.start] == original[at];
}

// Masks what `spans` show of `match` within original[start, end), a range without a line break
// outside the spans: see mask_readable_rest.
bool mask_readable_piece(std::vector<MaskSpan>& spans, std::u32string_view original,
                         const MaskSpan& match, KindTest shown_kept, std::size_t start,
                         std::size_t end) {
  const auto to_mask = [&](const MaskSpan* span, std::size_t at) {
    if (shows_in_place(match, original, at)) return false;
    if (!span) return !is_line_break(original[at]);
    return shown_kept(span->kind) && shows_in_place(*span, original, at);
  };
  // The first and last characters to mask, and where the new span must begin and end so as to
  // hold whole the spans they lie in.
  std::size_t first = end;
  std::size_t span_start = end;
  std::size_t span_end = end;
  {
    auto it = first_ending_after(spans, start);
    for (std::size_t at = start; at < end;) {
      if (it != spans.end() && it->start <= at) {
        for (std::size_t i = at; i < std::min(it->end, end); ++i) {
          if (!to_mask(&*it, i)) continue;
          if (first == end) {
            first = i;
            span_start = it->start;
          }
          span_end = it->end;
        }
        at = std::max(at, it->end);
        ++it;
        continue;
      }
      if (to_mask(nullptr, at)) {
        if (first == end) {
          first = at;
          span_start = at;
        }
        span_end = at + 1;
      }
      ++at;
    }
  }
  if (first == end) return false;
  MaskSpan added{span_start, span_end, {}, match.kind};
  auto it = first_ending_after(spans, span_start);
  const auto inner_begin = it;
  for (std::size_t at = span_start; at < span_end;) {
    if (it != spans.end() && it->start <= at) {
      if (it->replacement.size() == it->end - it->start) {
        for (std::size_t i = it->start; i < it->end; ++i) {
          const bool inside = i >= start && i < end;
          added.replacement += inside && to_mask(&*it, i) ? U'*' : it->replacement[i - it->start];
        }
      } else {
        added.replacement += it->replacement;
      }
      at = it->end;
      ++it;
      continue;
    }
    added.replacement += U'*';
    ++at;
  }
  const auto place = spans.erase(inner_begin, it);
  spans.insert(place, std::move(added));
  return true;
}

}  // namespace

bool mask_readable_rest(std::vector<MaskSpan>& spans, std::u32string_view original,
                        const MaskSpan& match, KindTest shown_kept) {
  bool added = false;
  // Pieces between the line breaks that no span covers; a break stays where it is.
  auto it = first_ending_after(spans, match.start);
  std::size_t piece = match.start;
  for (std::size_t at = match.start; at < match.end;) {
    if (it != spans.end() && it->start <= at) {
      at = std::max(at, it->end);
      ++it;
      continue;
    }
    if (is_line_break(original[at])) {
      added |= mask_readable_piece(spans, original, match, shown_kept, piece, at);
      piece = at + 1;
      it = first_ending_after(spans, piece);
    }
    ++at;
  }
  if (piece < match.end)
    added |= mask_readable_piece(spans, original, match, shown_kept, piece, match.end);
  return added;
}

}  // namespace velmora
