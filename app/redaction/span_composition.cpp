#include "redaction/span_composition.h"

#include <algorithm>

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

std::vector<MaskSpan> compose_spans(std::vector<MaskSpan> spans, std::u32string_view current,
                                    std::vector<MaskSpan> edits) {
  if (edits.empty()) return spans;
  if (spans.empty()) return edits;

  // Where each earlier span's replacement stands in `current`.
  const std::size_t n = spans.size();
  std::vector<std::size_t> out_start(n);
  std::vector<std::size_t> out_end(n);
  std::ptrdiff_t shift = 0;  // characters the spans so far added, minus those they removed
  for (std::size_t i = 0; i < n; ++i) {
    out_start[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(spans[i].start) + shift);
    out_end[i] = out_start[i] + spans[i].replacement.size();
    shift += static_cast<std::ptrdiff_t>(spans[i].replacement.size()) -
             static_cast<std::ptrdiff_t>(spans[i].end - spans[i].start);
  }
  // A position of `current` outside every earlier replacement, in the original: counted from the
  // end of the last span before it.
  const auto to_original = [&](std::size_t position, std::size_t spans_before) {
    if (spans_before == 0) return position;
    const std::size_t j = spans_before - 1;
    return spans[j].end + (position - out_end[j]);
  };

  std::vector<MaskSpan> result;
  result.reserve(n + edits.size());
  std::size_t next_old = 0;  // the first earlier span not yet passed on or absorbed
  std::size_t k = 0;
  while (k < edits.size()) {
    // Earlier spans that end before this edit begins are passed on as they are.
    while (next_old < n && out_end[next_old] <= edits[k].start) {
      result.push_back(std::move(spans[next_old]));
      ++next_old;
    }
    // The component: this edit, the earlier spans it overlaps, and the following edits that
    // overlap the last of those.
    const std::size_t first_old = next_old;
    std::size_t last_old = n;  // n: none absorbed yet
    const std::size_t a = edits[k].start;
    std::size_t position = a;  // how far into `current` the replacement is built
    std::u32string replacement;
    std::string kind = std::move(edits[k].kind);
    std::size_t original_start = 0;
    std::size_t covered_end = 0;  // in `current`
    bool ends_in_old = false;
    if (first_old < n && out_start[first_old] < edits[k].end && out_start[first_old] <= a) {
      // The edit starts inside (or at the start of) an earlier replacement: what that replacement
      // shows before the edit stays in the span.
      original_start = spans[first_old].start;
      replacement.append(current.substr(out_start[first_old], a - out_start[first_old]));
    } else {
      original_start = to_original(a, first_old);
    }
    while (true) {
      MaskSpan& edit = edits[k];
      replacement.append(current.substr(position, edit.start - position));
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
      replacement.append(current.substr(position, out_end[last_old] - position));
      original_end = spans[last_old].end;
    } else {
      original_end = to_original(covered_end, last_old == n ? first_old : last_old + 1);
    }
    result.push_back(
        MaskSpan{original_start, original_end, std::move(replacement), std::move(kind)});
    if (last_old != n) next_old = last_old + 1;
  }
  for (; next_old < n; ++next_old) result.push_back(std::move(spans[next_old]));
  return result;
}

namespace {

// The first of `spans` that ends after `at`.
std::vector<MaskSpan>::iterator first_ending_after(std::vector<MaskSpan>& spans, std::size_t at) {
  return std::upper_bound(
      spans.begin(), spans.end(), at,
      [](std::size_t position, const MaskSpan& span) { return position < span.end; });
}

// Masks the readable characters of original[start, end), a range without a readable line break:
// one span from the first to the last, the spans between them inside it.
void mask_readable_piece(std::vector<MaskSpan>& spans, std::size_t start, std::size_t end,
                         std::string_view kind) {
  auto it = first_ending_after(spans, start);
  std::size_t readable_first = end;
  std::size_t readable_last = end;
  for (std::size_t at = start; at < end;) {
    if (it != spans.end() && it->start <= at) {
      at = std::max(at, it->end);
      ++it;
      continue;
    }
    if (readable_first == end) readable_first = at;
    readable_last = at;
    ++at;
  }
  if (readable_first == end) return;
  MaskSpan added{readable_first, readable_last + 1, {}, std::string(kind)};
  it = first_ending_after(spans, readable_first);
  const auto inner_begin = it;
  for (std::size_t at = readable_first; at < added.end;) {
    if (it != spans.end() && it->start <= at) {
      added.replacement += it->replacement;
      at = it->end;
      ++it;
      continue;
    }
    added.replacement += U'*';
    ++at;
  }
  const auto place = spans.erase(inner_begin, it);
  spans.insert(place, std::move(added));
}

}  // namespace

void mask_readable_rest(std::vector<MaskSpan>& spans, std::u32string_view original,
                        std::size_t start, std::size_t end, std::string_view kind) {
  // Pieces between the line breaks that no span covers; a break stays where it is.
  auto it = first_ending_after(spans, start);
  std::size_t piece = start;
  for (std::size_t at = start; at < end;) {
    if (it != spans.end() && it->start <= at) {
      at = std::max(at, it->end);
      ++it;
      continue;
    }
    if (is_line_break(original[at])) {
      mask_readable_piece(spans, piece, at, kind);
      piece = at + 1;
      it = first_ending_after(spans, piece);
    }
    ++at;
  }
  if (piece < end) mask_readable_piece(spans, piece, end, kind);
}

}  // namespace velmora
