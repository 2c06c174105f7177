#pragma once
// How a task's files are named after a title: the analysis title made into a
// file-name stem, and the number at the end of a task title.

#include <cstddef>
#include <string>
#include <string_view>

namespace kovra {

// The longest file-name stem a title gives, in code points.
inline constexpr std::size_t MAX_TITLE_STEM_CHARACTERS = 180;

// The title with every run of white space made one blank and no white space
// at either end, cut to its first 180 code points (the cut comes last, so
// the stem may end with a blank). Empty for a blank title or text that is
// not UTF-8.
std::string normalized_analysis_title(std::string_view title);

// The decimal digits (of any script) that end the title, before trailing
// white space, written in ASCII without leading zeros ("07" gives "7", "000"
// gives "0"); "download" when the title ends in no digit.
std::string filename_stem_from_title(std::string_view title);

}  // namespace kovra
