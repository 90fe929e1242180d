// Small text and file helpers every part of the toolkit uses.
#pragma once

#include <string>
#include <string_view>

namespace halyard {

std::string trim_blanks(std::string_view text);
std::string delete_range(std::string_view text, int first, int last); // 1-based, both included
// False only when DOS answers "file not found" or "no more files" for the name.
bool file_exists(std::string_view name);
// A number as text: a blank before 0 and positive values, "-" before negative ones.
std::string number_text(long long value);
// Upper case of ASCII letters only.
std::string upper_case(std::string_view text);

} // namespace halyard
