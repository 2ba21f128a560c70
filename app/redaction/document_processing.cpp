// Placeholder until document processing lands.
#include <stdexcept>

#include "redaction/sensitive_filter.h"

namespace velmora {
namespace fs = std::filesystem;

fs::path SensitiveWordFilter::process_file(const fs::path&, const fs::path&) const {
  throw std::runtime_error("document processing is not available yet");
}
fs::path SensitiveWordFilter::process_txt(const fs::path&, const fs::path& out) const {
  return out;
}
fs::path SensitiveWordFilter::process_pdf(const fs::path&, const fs::path& out) const {
  return out;
}

}  // namespace velmora
