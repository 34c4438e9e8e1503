#include "words.h"

namespace aft {

static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::optional<std::vector<std::string>> splitWords(const std::string& line, std::string& error) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && isSpace(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string word;
        while (i < n && !isSpace(line[i])) {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i; // opening quote
            bool closed = false;
            while (i < n) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n) {
                    // A line break cannot stand in a command line: it comes as \n or \r.
                    const char next = line[i++];
                    word += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
                } else {
                    word += c;
                }
            }
            if (!closed) {
                error = "unterminated quote in: " + line;
                return std::nullopt;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace aft
