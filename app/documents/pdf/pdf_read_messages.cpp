// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/pdf/pdf_read_messages.h"

#include "common/error.h"

namespace velmora {
namespace {

std::string prefix(const std::filesystem::path& pdf, int page) {
  return "cannot read '" + path_text(pdf) + "' (page " + std::to_string(page) + "): ";
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < (1 << 20)) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes >> 20) + " MB";
}

constexpr const char* kHostile = " (the file may be damaged or built to exhaust readers)";

}  // namespace

std::string page_too_large_message(const std::filesystem::path& pdf, int page,
                                   const PdfReadLimits& limits) {
  return prefix(pdf, page) + "the page holds more than " + size_text(limits.page_text_bytes) +
         " of text" + kHostile;
}

std::string out_of_memory_message(const std::filesystem::path& pdf, int page,
                                  const PdfReadLimits& limits) {
  return prefix(pdf, page) + "reading it needs more than " + size_text(limits.memory_bytes) +
         " of memory" + kHostile;
}

std::string page_time_message(const std::filesystem::path& pdf, int page,
                              const PdfReadLimits& limits) {
  return prefix(pdf, page) + "reading the page took longer than " +
         std::to_string(limits.page_time.count()) + " s" + kHostile;
}

std::string cpu_time_message(const std::filesystem::path& pdf, const PdfReadLimits& limits) {
  return "cannot read '" + path_text(pdf) + "': reading it took more than " +
         std::to_string(limits.cpu_time.count()) + " s of processor time" + kHostile;
}

std::string reader_stopped_message(const std::filesystem::path& pdf, int page,
                                   const std::string& how) {
  return prefix(pdf, page) + "the PDF reader stopped on it (" + how + ")" + kHostile;
}

}  // namespace velmora
