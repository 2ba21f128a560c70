// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli_options.h"

#include <stdexcept>

#include "common/utf8_path.h"

namespace velmora::cli {
namespace {

// Turns the argument list into a CliOptions in one pass from left to right, then checks the
// combination and picks the mode. Conflicts are judged only after the last argument, so options
// and files may come in any order, and a repeated value option keeps its last value. The small
// value parsers accept exact spellings only. Every rejected argument or combination is thrown as
// std::invalid_argument with a message for the user.
std::size_t parse_ai_step(const std::string& value) {
  if (value == "128") return 128;
  if (value == "256") return 256;
  throw std::invalid_argument("--ai-step takes 128 or 256, not '" + value + "'");
}

PdfOutput parse_pdf_output(const std::string& value) {
  if (value == "txt") return PdfOutput::text;
  if (value == "pdf") return PdfOutput::pdf;
  throw std::invalid_argument("--pdf-output takes txt or pdf, not '" + value + "'");
}

bool parse_ocr(const std::string& value) {
  if (value == "on") return true;
  if (value == "off") return false;
  throw std::invalid_argument("--ocr takes on or off, not '" + value + "'");
}

}  // namespace

std::string usage_text() {
  return "Usage:\n"
         "  velmora-cli --stdin             mask UTF-8 text from standard input to standard "
         "output\n"
         "  velmora-cli [-o DIR] [--summary FILE.json] [--thorough] FILE...\n"
         "                                  write a masked \"processed_\" copy of each .txt, "
         ".docx\n"
         "                                  or .pdf FILE into DIR (default: the first file's\n"
         "                                  directory) and print the path of each copy; a\n"
         "                                  file that fails is reported and the others are\n"
         "                                  processed (exit status 1); copies that would share\n"
         "                                  a name get distinct ones, e.g. \"processed_a "
         "(2).txt\"\n"
         "  velmora-cli --help              show this text\n"
         "\n"
         "Options:\n"
         "  -o, --output DIR   output directory, created when missing\n"
         "      --stdin        read text from standard input\n"
         "      --summary FILE write what was masked in each file, counted by kind (never the\n"
         "                     text), to FILE as JSON; files that failed are not in it;\n"
         "                     FILE must be neither an input nor an output of the run\n"
         "      --thorough     .docx: mask the headers, footers, footnotes, endnotes, comments,\n"
         "                     text boxes and document properties too (without it, what they\n"
         "                     hold is only reported, as a warning)\n"
         "      --ai-step N    read long texts in AI windows every N token ids: 128 (default)\n"
         "                     or 256 (fast AI mode: about half the time, a few names found\n"
         "                     differently); the window's own setting does not apply here\n"
         "      --pdf-output txt|pdf\n"
         "                     .pdf: write the masked text (txt, default) or the PDF itself\n"
         "                     with the masked text removed under black boxes (pdf)\n"
         "      --ocr on|off   .pdf: read pages without text by OCR (default: on)\n"
         "  -h, --help         show this text\n";
}

CliOptions parse_options(const std::vector<std::string>& args) {
  CliOptions options;
  // Kept apart from options.mode until the end, because help wins over --stdin whichever comes
  // first.
  bool read_stdin = false;
  bool help = false;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The empty test must precede arg[0]. A lone "-" counts as a file name, not as standard input,
    // and after "--" even "--stdin" is a file name.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(path_from_utf8(arg));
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
      // The next argument is taken as it stands, even with a leading dash: "-o --stdin" names a
      // directory "--stdin". The increment keeps the loop from reading it again as an option.
      options.output_dir = path_from_utf8(args[++i]);
    } else if (arg == "--thorough") {
      options.thorough = true;
    } else if (arg == "--summary") {
      if (i + 1 == args.size()) throw std::invalid_argument("option '" + arg + "' needs a file");
      options.summary_file = path_from_utf8(args[++i]);
    } else if (arg.rfind("--summary=", 0) == 0) {
      // 10 is the length of "--summary=". With nothing after it the path is empty, which the check
      // after the loop rejects.
      options.summary_file = path_from_utf8(arg.substr(10));
    } else if (arg == "--ai-step") {
      if (i + 1 == args.size()) throw std::invalid_argument("option '--ai-step' needs 128 or 256");
      options.ai_step = parse_ai_step(args[++i]);
    } else if (arg.rfind("--ai-step=", 0) == 0) {
      // An empty value needs no test of its own here, as parse_ai_step refuses anything but its
      // two numbers.
      options.ai_step = parse_ai_step(arg.substr(10));
    } else if (arg == "--pdf-output" || arg == "--ocr") {
      // These two take their value only as a separate argument; "--ocr=on" matches no branch and
      // ends as an unknown option.
      if (i + 1 == args.size()) throw std::invalid_argument("option '" + arg + "' needs a value");
      if (arg == "--ocr") {
        options.ocr = parse_ocr(args[++i]);
      } else {
        options.pdf_output = parse_pdf_output(args[++i]);
      }
    } else if (arg.rfind("--output=", 0) == 0) {
      options.output_dir = path_from_utf8(arg.substr(9));
    } else if (arg.rfind("-o", 0) == 0) {
      // The attached form: "-oout" gives "out". It has to follow the exact "-o" test, which would
      // otherwise be caught here and yield an empty directory.
      options.output_dir = path_from_utf8(arg.substr(2));
    } else {
      throw std::invalid_argument("unknown option '" + arg + "'");
    }
  }
  // Catches both "--output=" and an explicit empty argument. It runs before the mode is chosen, so
  // it throws even when --help is given.
  if (options.output_dir && options.output_dir->empty()) {
    throw std::invalid_argument("the output directory must not be empty");
  }
  if (options.summary_file && options.summary_file->empty()) {
    throw std::invalid_argument("the summary file must not be empty");
  }
  // Help skips the checks on combinations below, so "--help --stdin a.txt" still shows the text; a
  // malformed option has already thrown in the loop.
  if (help) {
    options.mode = CliOptions::Mode::help;
  } else if (read_stdin) {
    if (!options.files.empty() || options.output_dir || options.summary_file) {
      throw std::invalid_argument(
          "--stdin takes neither files nor an output directory nor a summary");
    }
    if (options.thorough) throw std::invalid_argument("--thorough is for files, not --stdin");
    options.mode = CliOptions::Mode::stdin_text;
  } else if (options.files.empty()) {
    // Reached only without --help and --stdin, so "-o out" alone is an error rather than an empty
    // run.
    throw std::invalid_argument("no input files given");
  } else {
    options.mode = CliOptions::Mode::files;
  }
  return options;
}

}  // namespace velmora::cli
