// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// UTF-16 text of a Windows call as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// The system's message for a Windows error code (FormatMessage, system message table, default
// language), as UTF-8 with trailing white space removed; empty when the system has none.
std::string system_error_text(unsigned long code);

}  // namespace velmora
