// Document processing: one input file into its masked "processed_" copy.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "documents/docx/docx_masking.h"
#include "documents/output/output_target.h"
#include "documents/pdf/pdf_masking.h"
#include "documents/txt/txt_files.h"
#include "documents/txt/txt_masking.h"
#include "redaction/sensitive_filter.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// The extension from the last dot, lower-cased; none when the name has no dot or when its only
// dots lead it (".txt" as a whole name is a hidden file, not an extension).
std::string lower_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_not_of('.') > dot) return "";
  std::string lower;
  // The root locale: a Turkish or Lithuanian user locale must not change how ".INI" reads.
  icu::UnicodeString::fromUTF8(name.substr(dot))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

void ensure_output_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (fs::exists(fs::symlink_status(dir, ec))) {
    throw std::runtime_error("cannot use '" + path_text(dir) +
                             "' as the output directory: it is not a directory");
  }
  fs::create_directories(dir, ec);
  if (ec) {
    throw std::runtime_error("cannot create the output directory '" + path_text(dir) +
                             "': " + ec.message());
  }
}

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// Page numbers as ranges: "3", "1-4, 7".
std::string page_ranges(const std::vector<int>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(pages[i]);
    if (j > i) out += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

// Logs `message` at WARNING and keeps it for the file's summary.
void warn(const std::string& message, std::vector<std::string>* warnings) {
  logger().warning(message);
  if (warnings) warnings->push_back(message);
}

// Where the leak scan of a .docx found something, as places and counts: the text itself must
// never reach the log.
void report_leaks(const DocxLeaks& leaks, const fs::path& output_path,
                  std::vector<std::string>* warnings) {
  const std::string file = path_text(output_path.filename());
  const auto items_text = [](std::size_t items) {
    return std::to_string(items) + (items == 1 ? " item" : " items");
  };
  if (!leaks.places.empty()) {
    std::size_t items = 0;
    std::vector<std::string> places;
    for (const auto& [place, count] : leaks.places) {
      items += count;
      places.emplace_back(docx_place_name(place));
    }
    warn(file + ": " + items_text(items) + " in " + joined(places) +
             (items == 1 ? " was" : " were") +
             (leaks.thorough ? " not masked; Velmora leaves these places as they are"
                             : " not masked; turn on thorough mode to mask them"),
         warnings);
  }
  if (leaks.unread_items > 0) {
    warn(file + ": " + items_text(leaks.unread_items) + " in places Velmora does not read",
         warnings);
  }
  if (!leaks.removed.empty()) {
    warn(file + ": removed " + joined(leaks.removed), warnings);
  }
  if (!leaks.unreadable_parts.empty()) {
    warn(file + ": " + joined(leaks.unreadable_parts) +
             " could not be read to check for unmasked text",
         warnings);
  }
}

// `mask` as a span mask, for writers that place each replacement themselves: every stretch where
// the masked text differs from the text is one span, the texts being taken to agree again where
// four characters (or both ends) match, looked for within a bounded distance. Stands in until
// the pipeline reports the spans of its own replacements.
SpanMask spans_of_changes(TextMask mask) {
  return [mask = std::move(mask)](std::u32string_view text) {
    constexpr std::size_t kAgree = 4, kReach = 256;
    MaskedText out{mask(text), {}};
    const std::u32string_view after = out.text;
    const auto agree = [&](std::size_t i, std::size_t j) {
      const std::size_t left = std::min(text.size() - i, after.size() - j);
      if (left < kAgree && text.size() - i != after.size() - j) return false;
      return text.substr(i, std::min(left, kAgree)) == after.substr(j, std::min(left, kAgree));
    };
    for (std::size_t i = 0, j = 0; i < text.size() || j < after.size();) {
      if (i < text.size() && j < after.size() && text[i] == after[j]) {
        ++i, ++j;
        continue;
      }
      // The nearest point where both run alike again; past the reach, the rest is one span.
      std::size_t to_i = text.size(), to_j = after.size();
      bool found = false;
      for (std::size_t d = 1; d <= 2 * kReach && !found; ++d) {
        for (std::size_t di = 0; di <= d && !found; ++di) {
          found = i + di <= text.size() && j + d - di <= after.size() && agree(i + di, j + d - di);
          if (found) to_i = i + di, to_j = j + d - di;
        }
      }
      out.spans.push_back({i, to_i, std::u32string(after.substr(j, to_j - j)), "masked"});
      i = to_i, j = to_j;
    }
    return out;
  };
}

}  // namespace

fs::path SensitiveWordFilter::_process_document(const fs::path& input_path,
                                                const fs::path& output_dir, MaskCounts* counts,
                                                const ProcessOptions& options,
                                                std::vector<std::string>* warnings) const {
  ensure_output_dir(output_dir);
  const fs::path file_name = input_path.filename();
  const fs::path output_path = output_dir / (fs::path("processed_") += file_name);
  const std::string extension = lower_extension(path_text(file_name));
  if (extension != ".txt" && extension != ".docx" && extension != ".pdf") {
    throw std::runtime_error("不支持的文件类型: " + extension);
  }
  // A .txt input is looked at by the charset choice first, which logs why it cannot be read.
  if (extension == ".txt") return process_txt(input_path, output_path, counts);
  require_regular_file(input_path);
  if (extension == ".docx") return process_docx(input_path, output_path, counts, options, warnings);
  return process_pdf(input_path, output_path, counts, warnings);
}

fs::path SensitiveWordFilter::process_txt(const fs::path& input_path, const fs::path& output_path,
                                          MaskCounts* counts) const {
  mask_txt_file(input_path, output_path, text_mask(counts));
  return output_path;
}

fs::path SensitiveWordFilter::process_docx(const fs::path& input_path, const fs::path& output_path,
                                           MaskCounts* counts, const ProcessOptions& options,
                                           std::vector<std::string>* warnings) const {
  // Refused before the document is read, not only when it is saved.
  require_safe_output(input_path, output_path);
  DocxMaskOptions docx_options;
  docx_options.thorough = options.thorough;
  docx_options.leak_scan = [this](std::u32string_view text) { return _count_unmasked(text); };
  const DocxLeaks leaks =
      mask_docx_file(input_path, output_path, spans_of_changes(text_mask(counts)), docx_options);
  report_leaks(leaks, output_path, warnings);
  return output_path;
}

fs::path SensitiveWordFilter::process_pdf(const fs::path& input_path, const fs::path& output_path,
                                          MaskCounts* counts,
                                          std::vector<std::string>* warnings) const {
  fs::path text_path = output_path;
  text_path.replace_extension(".txt");
  const std::vector<int> unread = mask_pdf_file(input_path, text_path, text_mask(counts));
  if (!unread.empty()) {
    // A scanned page is an image: whatever it shows is neither read nor masked nor written.
    warn(path_text(text_path.filename()) + ": " + (unread.size() == 1 ? "page " : "pages ") +
             page_ranges(unread) + " of " + path_text(input_path.filename()) +
             (unread.size() == 1 ? " has" : " have") + " no text to read (scanned images?) and " +
             (unread.size() == 1 ? "is" : "are") + " not in the output",
         warnings);
  }
  return text_path;
}

TextMask SensitiveWordFilter::text_mask(MaskCounts* counts) const {
  return [this, counts](std::u32string_view text) { return _replace_text(text, counts); };
}

}  // namespace velmora
