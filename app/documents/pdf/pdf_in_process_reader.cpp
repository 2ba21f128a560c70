#include <stdexcept>
#include <string>

#include "common/cancel_token.h"
#include "common/text.h"
#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/pdf/pdf_read_messages.h"
#include "documents/pdf/pdf_text_extractor.h"

namespace velmora {
namespace {

class InProcessPdfReader final : public BoundedPdfReader {
 public:
  InProcessPdfReader(const std::filesystem::path& path, const PdfReadLimits& limits)
      : path_(path), limits_(limits), pdf_(path) {}

  std::optional<std::u32string> next_page() override {
    if (next_ >= pdf_.page_count()) return std::nullopt;
    if (limits_.cancel) limits_.cancel->throw_if_cancelled();
    std::u32string text = pdf_.page_text(next_++);
    if (u32_to_utf8(text).size() > limits_.page_text_bytes) {
      next_ = pdf_.page_count();
      throw std::runtime_error(page_too_large_message(path_, next_, limits_));
    }
    return text;
  }
  int page_count() const override { return pdf_.page_count(); }

 private:
  std::filesystem::path path_;
  PdfReadLimits limits_;
  PdfTextExtractor pdf_;
  int next_ = 0;
};

}  // namespace

std::unique_ptr<BoundedPdfReader> open_pdf_in_process(const std::filesystem::path& path,
                                                      const PdfReadLimits& limits) {
  return std::make_unique<InProcessPdfReader>(path, limits);
}

}  // namespace velmora
