// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "documents/pdf/pdf_bounded_reader.h"

namespace velmora {

// The failure messages of reading a PDF within its bounds; `page` counts from 1.
std::string page_too_large_message(const std::filesystem::path& pdf, int page,
                                   const PdfReadLimits& limits);
std::string out_of_memory_message(const std::filesystem::path& pdf, int page,
                                  const PdfReadLimits& limits);
std::string page_time_message(const std::filesystem::path& pdf, int page,
                              const PdfReadLimits& limits);
std::string cpu_time_message(const std::filesystem::path& pdf, const PdfReadLimits& limits);
std::string reader_stopped_message(const std::filesystem::path& pdf, int page,
                                   const std::string& how);

}  // namespace velmora
