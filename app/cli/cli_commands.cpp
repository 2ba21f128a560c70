#include "cli_commands.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "common/error.h"
#include "common/logger.h"
#include "documents/txt/txt_line_reader.h"
#include "redaction/sensitive_filter.h"

namespace velmora::cli {
namespace {

void print_error(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

}  // namespace

int run_stdin_text(const SensitiveWordFilter& filter, std::FILE* in, std::FILE* out) {
  try {
    TxtLineReader reader(in, "UTF-8", "standard input");
    OutputUtf8Encoder encoder;
    std::u32string line;
    while (reader.next_line(line)) {
      const std::string_view bytes = encoder.encode(filter._replace_text(line));
      if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) break;
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
      print_error(std::string("cannot write to standard output: ") + std::strerror(errno));
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fflush(out);
    print_error(e.what());
    return 1;
  }
}

int run_files(const SensitiveWordFilter& filter, const std::vector<std::filesystem::path>& files,
              const std::filesystem::path& output_dir) {
  const std::size_t count = files.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string file_text = path_text(files[i]);
    try {
      logger().info("Starting processing for file: " + file_text);
      const int percent = static_cast<int>(static_cast<double>(i) / count * 100);
      std::fprintf(stderr, "[%zu/%zu] %d%% %s\n", i + 1, count, percent, file_text.c_str());
      const std::filesystem::path output = filter.process_file(files[i], output_dir);
      logger().info("Processing completed for " + file_text + ". Output: " + path_text(output));
      std::fprintf(stdout, "%s\n", path_text(output).c_str());
      std::fflush(stdout);
    } catch (const std::exception& e) {
      logger().error(std::string("Processing failed: ") + e.what());
      print_error(e.what());
      return 1;
    }
  }
  return 0;
}

}  // namespace velmora::cli
