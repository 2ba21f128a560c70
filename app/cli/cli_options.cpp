#include "cli_options.h"

#include <stdexcept>

namespace velmora::cli {
namespace {

std::size_t parse_ai_step(const std::string& value) {
  if (value == "128") return 128;
  if (value == "256") return 256;
  throw std::invalid_argument("--ai-step takes 128 or 256, not '" + value + "'");
}

}  // namespace

std::string usage_text() {
  return "Usage:\n"
         "  velmora-cli --stdin             mask UTF-8 text from standard input to standard "
         "output\n"
         "  velmora-cli [-o DIR] FILE...    write a masked \"processed_\" copy of each .txt, "
         ".docx\n"
         "                                  or .pdf FILE into DIR (default: the first file's\n"
         "                                  directory) and print the path of each copy\n"
         "  velmora-cli --help              show this text\n"
         "\n"
         "Options:\n"
         "  -o, --output DIR   output directory, created when missing\n"
         "      --stdin        read text from standard input\n"
         "      --ai-step N    read long texts in AI windows every N token ids: 128 (default)\n"
         "                     or 256 (fast AI mode: about half the time, a few names found\n"
         "                     differently); the window's own setting does not apply here\n"
         "  -h, --help         show this text\n";
}

CliOptions parse_options(const std::vector<std::string>& args) {
  CliOptions options;
  bool read_stdin = false;
  bool help = false;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "--stdin") {
      read_stdin = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size()) {
        throw std::invalid_argument("option '" + arg + "' needs a directory");
      }
      options.output_dir = args[++i];
    } else if (arg == "--ai-step") {
      if (i + 1 == args.size()) throw std::invalid_argument("option '--ai-step' needs 128 or 256");
      options.ai_step = parse_ai_step(args[++i]);
    } else if (arg.rfind("--ai-step=", 0) == 0) {
      options.ai_step = parse_ai_step(arg.substr(10));
    } else if (arg.rfind("--output=", 0) == 0) {
      options.output_dir = arg.substr(9);
    } else if (arg.rfind("-o", 0) == 0) {
      options.output_dir = arg.substr(2);
    } else {
      throw std::invalid_argument("unknown option '" + arg + "'");
    }
  }
  if (options.output_dir && options.output_dir->empty()) {
    throw std::invalid_argument("the output directory must not be empty");
  }
  if (help) {
    options.mode = CliOptions::Mode::help;
  } else if (read_stdin) {
    if (!options.files.empty() || options.output_dir) {
      throw std::invalid_argument("--stdin takes neither files nor an output directory");
    }
    options.mode = CliOptions::Mode::stdin_text;
  } else if (options.files.empty()) {
    throw std::invalid_argument("no input files given");
  } else {
    options.mode = CliOptions::Mode::files;
  }
  return options;
}

}  // namespace velmora::cli
