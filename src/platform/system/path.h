// Lexical paths: "/" is the separator, nothing touches the file system and
// symbolic links are not resolved.
#pragma once

#include <string>
#include <string_view>

namespace r1k {

// Drops ".", empty segments and "name/.." pairs; ".." never climbs above a
// leading "/" and stays at the front of a relative path. The result never
// ends in "/" except for "/" itself; an empty result is ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; the empty
// text when both are empty.
std::string JoinPath(std::string_view first, std::string_view second);

}  // namespace r1k
