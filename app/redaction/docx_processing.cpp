// Placeholder until .docx processing lands.
#include "redaction/sensitive_filter.h"

namespace velmora {
namespace fs = std::filesystem;

fs::path SensitiveWordFilter::process_docx(const fs::path&, const fs::path& out) const {
  return out;
}

}  // namespace velmora
