// Reply times in the output of the system ping utility. Plain C++: the fuzzer feeds it raw bytes.
#pragma once

#include <string_view>
#include <vector>

namespace zarn {

// Every reply-time field of `text` (UTF-8), in order: the field's name in English, French, German,
// Spanish, Russian or Chinese ("time", "temps", "zeit", "tiempo", "время", "时间") in any case,
// then "=" or "<", optional white space and a decimal number ("time=12ms", "Zeit<1ms",
// "время=15мс", "time=0.054 ms"). Each number is rounded to whole milliseconds and kept when it is
// above 0.
std::vector<int> parsePings(std::string_view text);

} // namespace zarn
