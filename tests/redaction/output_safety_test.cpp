// SPDX-License-Identifier: AGPL-3.0-or-later
// Outputs never destroy an input and never write through what stands at their name: links are
// replaced, the input itself and non-files are refused, and no temporary file is left behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "ai/entity.h"
#include "common/temporary_files.h"
#include "documents/pdf/pdf_masking.h"
#include "documents/txt/txt_masking.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space for their shadow
// memory. GCC says so by macros, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SHADOW_MEMORY 1
#endif
#endif

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::write_bytes;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const fs::path kFixtures = VELMORA_TEST_FIXTURES;

// One input of each kind, and the name of the output process_file gives it.
struct Format {
  const char* name;
  fs::path fixture;
  const char* output;
};
const Format kFormats[] = {
    {"txt", "", "processed_in.txt"},
    {"docx", kFixtures / "docx" / "table.docx", "processed_in.docx"},
    {"pdf", kFixtures / "pdf" / "case_number.pdf", "processed_in.txt"},
};

class OutputSafety : public ::testing::Test {
 protected:
  // The input of `format` in in_, as "in" plus the format's extension.
  fs::path input(const Format& format) {
    const fs::path path = in_ / (std::string("in.") + format.name);
    if (format.fixture.empty()) {
      write_bytes(path, "电话13812345678\n");
    } else {
      fs::copy_file(format.fixture, path, fs::copy_options::overwrite_existing);
    }
    return path;
  }
  std::string failure(const fs::path& file) {
    try {
      filter_.process_file(file, out_);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }
  // The names in the output directory: what a user would find there, leftovers included.
  std::vector<std::string> names_in_output() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  SensitiveWordFilter filter_{nullptr};
  fs::path in_ = make_temp_dir("in");
  fs::path out_;
};

TEST_F(OutputSafety, LinkAtTheOutputIsReplacedAndItsTargetLeftAlone) {
  for (const Format& format : kFormats) {
    out_ = make_temp_dir("out");
    const fs::path victim = in_ / "victim.txt";
    write_bytes(victim, "not to be touched");
    const fs::path output = out_ / format.output;
    fs::create_symlink(victim, output);
    filter_.process_file(input(format), out_);
    EXPECT_EQ(read_bytes(victim), "not to be touched") << format.name;
    EXPECT_FALSE(fs::is_symlink(output)) << format.name;
    EXPECT_TRUE(fs::is_regular_file(output)) << format.name;
    EXPECT_EQ(names_in_output(), std::vector<std::string>{format.output}) << format.name;
  }
}

// The run once reported success after a link back to the input had truncated it.
TEST_F(OutputSafety, OutputThatIsTheInputIsRefusedAndTheInputKept) {
  const std::function<void(const fs::path&, const fs::path&)> links[] = {
      [](const fs::path& in, const fs::path& out) { fs::create_hard_link(in, out); },
      [](const fs::path& in, const fs::path& out) { fs::create_symlink(in, out); },
  };
  for (const Format& format : kFormats) {
    for (const auto& link : links) {
      out_ = make_temp_dir("out");
      const fs::path in = input(format);
      const std::string before = read_bytes(in);
      const fs::path output = out_ / format.output;
      link(in, output);
      const std::string message = failure(in);
      EXPECT_THAT(message, HasSubstr("cannot write '" + output.string() + "'")) << format.name;
      EXPECT_THAT(message, HasSubstr("is the input file '" + in.string() + "' itself"))
          << format.name;
      EXPECT_EQ(read_bytes(in), before) << format.name;
      EXPECT_EQ(names_in_output(), std::vector<std::string>{format.output}) << format.name;
    }
  }
}

// Each is refused by looking at it: opening a pipe would wait for a reader forever.
TEST_F(OutputSafety, SomethingOtherThanAFileAtTheOutputIsRefused) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* problem;
  } cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory"},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is something other than a regular file"},
      {"link to a directory",
       [](const fs::path& p) {
         fs::create_directory(p.string() + ".d");
         fs::create_symlink(p.filename().string() + ".d", p);
       },
       "it links to a directory"},
      {"link to a pipe",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".pipe").c_str(), 0600), 0);
         fs::create_symlink(p.filename().string() + ".pipe", p);
       },
       "it links to something other than a regular file"},
  };
  for (const Format& format : kFormats) {
    for (const auto& c : cases) {
      out_ = make_temp_dir("out");
      const fs::path output = out_ / format.output;
      c.make(output);
      const fs::file_type before = fs::symlink_status(output).type();
      const std::string message = failure(input(format));
      EXPECT_THAT(message, HasSubstr("cannot write '" + output.string() + "'"))
          << format.name << " " << c.what;
      EXPECT_THAT(message, HasSubstr(c.problem)) << format.name << " " << c.what;
      EXPECT_EQ(fs::symlink_status(output).type(), before) << format.name << " " << c.what;
      // Temporary files are hidden ones beside the output.
      EXPECT_THAT(names_in_output(), Each(Not(StartsWith(".")))) << format.name << " " << c.what;
    }
  }
}

TEST_F(OutputSafety, SuccessLeavesOnlyTheOutputAndReplacesAnEarlierOne) {
  for (const Format& format : kFormats) {
    out_ = make_temp_dir("out");
    write_bytes(out_ / format.output, "earlier");
    filter_.process_file(input(format), out_);
    EXPECT_NE(read_bytes(out_ / format.output), "earlier") << format.name;
    EXPECT_EQ(names_in_output(), std::vector<std::string>{format.output}) << format.name;
  }
}

// A failure of the masking ends the file; the text written before it stays in the output, and
// the partial file is put in place of the earlier output rather than left as a stray file.
TEST_F(OutputSafety, FailureAfterTheFirstPieceKeepsWhatWasWritten) {
  int calls = 0;
  const TextMask second_fails = [&calls](std::u32string_view text) {
    if (++calls == 2) throw std::runtime_error("masking failed");
    return std::u32string(text);
  };
  write_bytes(in_ / "lines.txt", "first\nsecond\nthird\n");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> run;
    std::string kept;
  } cases[] = {
      {"txt", [&](const fs::path& out) { mask_txt_file(in_ / "lines.txt", out, second_fails); },
       "first\n"},
      {"pdf",
       [&](const fs::path& out) {
         mask_pdf_file(kFixtures / "pdf" / "pages_with_blank.pdf", out, second_fails);
       },
       "第一页\n\n"},
  };
  for (const auto& c : cases) {
    calls = 0;
    out_ = make_temp_dir("out");
    const fs::path output = out_ / "processed.txt";
    write_bytes(output, "earlier");
    EXPECT_THROW(c.run(output), std::runtime_error) << c.what;
    EXPECT_EQ(read_bytes(output), c.kept) << c.what;
    EXPECT_EQ(names_in_output(), std::vector<std::string>{"processed.txt"}) << c.what;
  }
}

// What a run in a child process ended with: its exit status or signal, and the failure's message.
struct ChildRun {
  int status = 0;
  std::string message;
};

// Runs `body` in a child process that may write at most `file_size_limit` bytes into any file, as
// on a device that fails a write once it is full; a failure's message comes back through a pipe.
ChildRun run_in_child(rlim_t file_size_limit, const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    install_temporary_file_cleanup();
    const rlimit limit{file_size_limit, file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    std::string message;
    try {
      body();
    } catch (const std::exception& e) {
      message = e.what();
      code = 1;
    }
    [[maybe_unused]] const auto n = ::write(fds[1], message.data(), message.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) run.message.append(buffer, n);
  ::close(fds[0]);
  ::waitpid(child, &run.status, 0);
  return run;
}

// A device that fills up part-way through the output: the run fails with a message naming the
// output, the earlier output stays whole, and no temporary file is left, for every point at which
// the device can fill (the file-size limit stands for the device: past it a write fails).
TEST_F(OutputSafety, WriteThatFailsPartWayLeavesTheEarlierOutputWhole) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "第" + std::to_string(i) + "行 电话13812345678\n";
  for (const Format& format : kFormats) {
    const fs::path in = input(format);
    if (format.fixture.empty()) write_bytes(in, lines);
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{100}, rlim_t{1000}, rlim_t{4096},
                               rlim_t{5000}, rlim_t{20000}, rlim_t{65537}}) {
      SCOPED_TRACE(std::string(format.name) + " after " + std::to_string(limit) + " bytes");
      out_ = make_temp_dir("out");
      write_bytes(out_ / format.output, "earlier");
      const ChildRun run = run_in_child(limit, [&] { filter_.process_file(in, out_); });
      ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
      if (WEXITSTATUS(run.status) == 0) {
        // The output fitted under the limit: then it is whole.
        EXPECT_NE(read_bytes(out_ / format.output), "earlier");
      } else {
        EXPECT_THAT(run.message, HasSubstr("cannot write '" + (out_ / format.output).string()));
        EXPECT_EQ(read_bytes(out_ / format.output), "earlier");
      }
      EXPECT_EQ(names_in_output(), std::vector<std::string>{format.output});
    }
  }
}

// A recognizer that stops the masking of its first piece for good, once it has said so on `fd`: a
// process using it is sure to be in the middle of its write when it is signalled.
class StallingRecognizer final : public EntityRecognizer {
 public:
  explicit StallingRecognizer(int fd) : fd_(fd) {}
  bool enabled() const override { return true; }
  std::vector<Entity> extract(const std::u32string&) override {
    const char ready = 'w';
    if (::write(fd_, &ready, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }

 private:
  int fd_;
};

// Ended by a signal in the middle of the write: the temporary file goes with the process (or,
// after kill -9, with the next run into that folder), and the earlier output stays whole.
TEST_F(OutputSafety, SignalDuringTheWriteLeavesNoTemporaryFile) {
  write_bytes(in_ / "big.txt", "第1行 电话13812345678 张三\n第2行\n");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    out_ = make_temp_dir("out");
    write_bytes(out_ / "processed_big.txt", "earlier");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      try {
        const SensitiveWordFilter stalling(std::make_unique<StallingRecognizer>(ready[1]));
        stalling.process_file(in_ / "big.txt", out_);
      } catch (...) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    // The child has its temporary file open and is masking the first line.
    char byte = 0;
    const bool writing = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (writing) {
      bool found = false;
      for (const auto& entry : fs::directory_iterator(out_)) {
        if (entry.path().filename().string().starts_with(".vm-")) found = true;
      }
      EXPECT_TRUE(found);
    }
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(writing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(read_bytes(out_ / "processed_big.txt"), "earlier");
    if (signal == SIGKILL) {
      EXPECT_EQ(names_in_output().size(), 2u);  // nothing can run on kill -9
      write_bytes(in_ / "small.txt", "x\n");
      filter_.process_file(in_ / "small.txt", out_);  // the next run into the folder sweeps it
      EXPECT_EQ(names_in_output(),
                (std::vector<std::string>{"processed_big.txt", "processed_small.txt"}));
    } else {
      EXPECT_EQ(names_in_output(), std::vector<std::string>{"processed_big.txt"});
    }
  }
}

// About 80 Chinese characters: an output name that fits the file system must fit while it is
// written too.
TEST_F(OutputSafety, LongestOutputNameThatFitsIsWritten) {
  std::string stem;
  while (stem.size() + 3 <= 255 - std::string("processed_.docx").size()) stem += "案";
  for (const Format& format : kFormats) {
    const fs::path in = in_ / (stem + "." + format.name);
    fs::copy_file(input(format), in, fs::copy_options::overwrite_existing);
    out_ = make_temp_dir("out");
    const fs::path written = filter_.process_file(in, out_);
    EXPECT_EQ(written.filename().string().size(), std::string("processed_").size() +
                                                      in.filename().string().size() -
                                                      (std::string(format.name) == "pdf" ? 0 : 0))
        << format.name;
    EXPECT_TRUE(fs::exists(written)) << format.name;
  }
}

TEST_F(OutputSafety, OutputIsNeverMoreReadableThanItsInput) {
  const ::mode_t old_mask = ::umask(022);
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms everyone = owner | fs::perms::group_read | fs::perms::others_read;
  const struct {
    fs::perms input;
    fs::perms output;
  } cases[] = {
      {owner, owner},
      {owner | fs::perms::group_read, owner | fs::perms::group_read},
      {everyone, everyone},
      {everyone | fs::perms::group_write | fs::perms::others_write, everyone},  // the mask still
      {fs::perms::owner_read, owner},  // a read-only input gives an output its owner can replace
  };
  for (const Format& format : kFormats) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format.name) + " " + std::to_string(static_cast<int>(c.input)));
      const fs::path in = input(format);
      fs::permissions(in, c.input);
      out_ = make_temp_dir("out");
      const fs::path written = filter_.process_file(in, out_);
      EXPECT_EQ(fs::status(written).permissions() & fs::perms::all, c.output);
      fs::permissions(in, owner);
    }
  }
  ::umask(old_mask);
}

// A .docx whose document is one paragraph holding `text`.
[[maybe_unused]] void write_one_paragraph_docx(const fs::path& path, const std::string& text) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>"
      "<w:r><w:t>" +
      text + "</w:t></w:r></w:p></w:body></w:document>";
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats."
      "org/package/2006/content-types\"><Default Extension=\"xml\" ContentType=\"application/"
      "xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
      "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
      "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, data] :
       {std::pair{"[Content_Types].xml", &types}, std::pair{"_rels/.rels", &rels},
        std::pair{"word/document.xml", &document}}) {
    zip_source_t* source = zip_source_buffer(zip, data->data(), data->size(), 0);
    ASSERT_GE(zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// A piece too large to hold fails its file with a message naming the file and, for a .txt, the
// line; the lines before it stay written, an earlier output stays when there are none, and no
// temporary file is left.
TEST_F(OutputSafety, PieceTooLargeForMemoryFailsTheFileByName) {
#ifdef VELMORA_SHADOW_MEMORY
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  // 64 MB of text is 256 MB as characters: more than the room the child is given.
  const std::string huge(64u << 20, 'a');
  constexpr std::size_t kRoom = 160u << 20;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> write;
    std::string message;  // after "cannot process '<input>': "
    std::string output;   // what processed_<name> holds afterwards
  } cases[] = {
      {"huge.txt", [&](const fs::path& p) { write_bytes(p, huge + "\n"); },
       "not enough memory to hold line 1", "earlier"},
      {"late.txt", [&](const fs::path& p) { write_bytes(p, "first\n" + huge + "\nlast\n"); },
       "not enough memory to hold line 2; processed_late.txt holds line 1 only", "first\n"},
      {"huge.docx", [&](const fs::path& p) { write_one_paragraph_docx(p, huge); },
       "not enough memory to hold one of its lines or paragraphs", "earlier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = in_ / c.name;
    c.write(in);
    out_ = make_temp_dir("out");
    const std::string output_name = std::string("processed_") + c.name;
    write_bytes(out_ / output_name, "earlier");
    const ChildRun run = run_in_child(RLIM_INFINITY, [&] {
      rlimit now{};
      ::getrlimit(RLIMIT_AS, &now);
      // What the process maps already, and less room than the piece needs as characters.
      std::size_t mapped = 0;
      {
        std::ifstream statm("/proc/self/statm");
        statm >> mapped;
      }
      const rlim_t limit = mapped * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + kRoom;
      const rlimit cap{limit, now.rlim_max};
      ::setrlimit(RLIMIT_AS, &cap);
      filter_.process_file(in, out_);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    ASSERT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.message, "cannot process '" + in.string() + "': " + c.message);
    EXPECT_EQ(names_in_output(), std::vector<std::string>{output_name});
    EXPECT_EQ(read_bytes(out_ / output_name), c.output);
    fs::remove(in);
  }
#endif
}

}  // namespace
}  // namespace velmora
