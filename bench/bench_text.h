// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace velmora::bench {

// A deterministic text in the manner of a Chinese court document: running ideographs and
// punctuation with names, case numbers, dates, phone numbers and a few Latin words mixed in.
// `chars` code points long.
inline std::u32string legal_text(std::size_t chars, std::uint32_t seed = 12345) {
  static const std::u32string pieces[] = {
      U"本院认为，",
      U"原告张伟与被告李娜买卖合同纠纷一案，",
      U"（2023）京0105民初12345号",
      U"于2023年5月12日立案后，",
      U"依法适用简易程序公开开庭进行了审理。",
      U"联系电话13812345678，",
      U"北京市朝阳区建国路88号",
      U"青禾科技有限公司",
      U"法定代表人王强，",
      U"委托诉讼代理人赵敏，",
      U"email: case@court.example.cn ",
      U"判决如下：",
      U"驳回原告的其他诉讼请求。",
      U"案件受理费人民币三千元，由被告负担。",
      U"Beijing Qinghe Technology Co., Ltd. ",
  };
  std::u32string text;
  text.reserve(chars + 64);
  std::uint32_t state = seed;
  while (text.size() < chars) {
    state = state * 1664525u + 1013904223u;
    text += pieces[(state >> 16) % (sizeof(pieces) / sizeof(pieces[0]))];
  }
  text.resize(chars);
  return text;
}

}  // namespace velmora::bench
