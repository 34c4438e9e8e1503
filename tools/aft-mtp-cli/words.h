#pragma once
// How one command line is cut into words: runs of white space separate words; a double-quoted
// part keeps its spaces, and inside it a backslash takes the next character as it is, so \" and
// \\ give a quote and a backslash (and the batch file's \% a percent sign), except that \n, \r and
// \t give a line feed, a carriage return and a tab: a name may hold them, a command line cannot.

#include <optional>
#include <string>
#include <vector>

namespace aft {

std::optional<std::vector<std::string>> splitWords(const std::string& line, std::string& error);

// Whether two UTF-8 names are one name to a case-blind storage: an Android player's shared
// storage and its memory cards compare names as exFAT does (each UTF-16 unit up-cased by the
// table exFAT formatters write). Bytes that are no UTF-8 compare as they are.
bool sameNameWithoutCase(const std::string& a, const std::string& b);

} // namespace aft
