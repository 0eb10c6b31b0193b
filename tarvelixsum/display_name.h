// SPDX-License-Identifier: MIT
// A file name as the progress display shows it on a terminal.
#pragma once

#include <cstddef>
#include <string>

namespace tarvelixsum {

// The name as the display shows it: characters a terminal would act on, and bytes that are no
// character, as '?'; shortened from the left to at most columns, "..." marking the cut.
std::string display_name(const std::string& name, bool utf8, std::size_t columns);

// Display columns of text as display_name leaves it.
std::size_t display_width(const std::string& text, bool utf8);

}  // namespace tarvelixsum
