// Placeholder until the command line lands: masks standard input line by line.
#include <iostream>
#include <string>

#include "common/text.h"
#include "redaction/sensitive_filter.h"

int main() {
  velmora::SensitiveWordFilter filter;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << velmora::u32_to_utf8(filter._replace_text(velmora::utf8_to_u32(line + "\n")));
  }
  return 0;
}
