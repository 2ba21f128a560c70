// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/text_mask.h"

namespace velmora {

class MaskCounts;

// The ten pattern rules, compiled once. Building is expensive (compile + JIT of every rule), so the
// set is built once per filter and shared read-only; `apply` may run on any thread.
class PatternRules {
 public:
  // Compiles every rule; throws std::runtime_error when one does not compile.
  PatternRules();
  ~PatternRules();
  PatternRules(const PatternRules&) = delete;
  PatternRules& operator=(const PatternRules&) = delete;

  // The rule table: rule name and expression exactly as the rules are written, in the order of
  // application (email, identity_card, bank_card, phone, passport, court, case_id, mac_address,
  // address, company_id).
  static const std::vector<std::pair<std::string, std::string>>& patterns();

  // The text with every rule applied in order, each as one global substitution with its mask;
  // surrogates and values above U+10FFFF are first replaced by U+FFFD, as the UTF-8 writer would.
  // Throws std::runtime_error when the matcher reports an error, so that a text is never returned
  // partly masked. When `counts` is given, each rule's matches are added to it under the rule's
  // name.
  std::u32string apply(std::u32string text, MaskCounts* counts = nullptr) const;

  // Receives, for each rule that replaced something, its index in the table and its replacements
  // as spans of the text that rule was given (kind: the rule's name). It may move the spans out;
  // the vector is cleared afterwards.
  using PassSink = std::function<void(std::size_t rule, std::vector<MaskSpan>& pass)>;
  // `apply`, telling `sink` (when it is not empty) what each rule replaced. With `valid`, the
  // caller vouches that `text` holds only valid code points (see make_valid), and they are not
  // looked for again.
  std::u32string apply(std::u32string text, const PassSink& sink, bool valid = false) const;

  // Replaces surrogates and values above U+10FFFF by U+FFFD, as `apply` does first.
  static void make_valid(std::u32string& text);

  // The text with only the rule of that name applied, as `apply` applies it; throws
  // std::invalid_argument for a name that is not in the table, std::runtime_error as `apply`.
  std::u32string apply_rule(std::string_view name, std::u32string text) const;

 private:
  std::u32string apply(std::u32string text, MaskCounts* counts, const PassSink* sink,
                       bool valid) const;

  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace velmora
