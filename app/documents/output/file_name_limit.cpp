// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/output/file_name_limit.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Whether the unit at `i` continues a character begun before it.
bool continues_character(const fs::path::string_type& name, std::size_t i) {
#ifdef _WIN32
  return name[i] >= 0xDC00 && name[i] <= 0xDFFF;  // a low surrogate
#else
  return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;  // a UTF-8 continuation byte
#endif
}

}  // namespace

std::size_t file_name_units(const fs::path& name) { return name.native().size(); }

fs::path file_name_prefix(const fs::path& name, std::size_t max_units) {
  const fs::path::string_type& units = name.native();
  if (units.size() <= max_units) return name;
  std::size_t cut = max_units;
  while (cut > 0 && continues_character(units, cut)) --cut;
  return fs::path(units.substr(0, cut));
}

}  // namespace velmora
