// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/windows_names.h"

#include <gtest/gtest.h>

#include "common/utf8_path.h"

namespace velmora {
namespace {

TEST(WindowsNames, DevicesStreamsForbiddenCharactersAndDroppedEndsAreRefused) {
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"合同.txt", false},
      {"processed_con.txt", false},
      {"console.txt", false},
      {"con.txt", true},
      {"CON", true},
      {"nul.txt", true},
      {"Nul.tar.gz", true},
      {"com1.docx", true},
      {"LPT9.pdf", true},
      {"com0.txt", false},
      {"lpt10.txt", false},
      {"con .txt", true},
      {"COM¹.txt", true},
      {"a:b.txt", true},
      {"x?.txt", true},
      {"a|b.txt", true},
      {"tab\there.txt", true},
      {"ends in dot.", true},
      {"ends in blank ", true},
      {".hidden", false},
      {"名称 (2).txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!windows_name_problem(path_from_utf8(c.name)).empty(), c.refused);
  }
}

TEST(WindowsNames, MessageSaysWhyInWords) {
  EXPECT_EQ(windows_name_problem(path_from_utf8("nul.txt")), "the name of a Windows device (NUL)");
  EXPECT_NE(windows_name_problem(path_from_utf8("a:b.txt")).find("alternate data stream"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora
