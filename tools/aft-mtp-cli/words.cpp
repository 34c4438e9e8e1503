/*
 * Cuts a command line into words in one pass and decides whether two names match when case is
 * ignored. The splitter returns either the full word list or nothing plus an error text. The
 * comparison decodes both names to code points, folds each and compares the results. The two
 * halves share no state.
 */
#include "words.h"

#include "core/exfatupcase.h"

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
        // Quotes do not end a word, so ab"c d"e is the single word "abc de", and a bare "" still
        // yields an empty word.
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
                // A backslash that ends the line has nothing to escape; it is kept, and the
                // missing quote then fails the line.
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

namespace {

// The name as exFAT compares it: UTF-16 units up-cased, written back as UTF-8 (an invalid byte
// stays as it is, marked so that it never equals a letter).
std::u32string upcased(const std::string& name) {
    std::u32string out;
    size_t i = 0;
    while (i < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
        const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t point = 0;
        bool valid = length > 0 && i + size_t(length) <= name.size();
        if (valid) {
            // For 0xC3 0xA9 the mask is 0x1F, leaving 3, and the loop gives (3 << 6) | 0x29 =
            // 0xE9.
            point = length == 1 ? c : c & (0xFF >> (length + 1));
            for (int k = 1; k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(name[i + size_t(k)]);
                valid = valid && (next >> 6) == 0x2;
                point = (point << 6) | (next & 0x3F);
            }
        }
        if (!valid) {
            // The top bit lies above any decoded point. Only one byte is consumed, so decoding
            // resumes at the next.
            out += char32_t(0x80000000u | c);
            ++i;
            continue;
        }
        // Points from 0x10000 up would be truncated by the char16_t cast, so they pass unfolded.
        out += point < 0x10000 ? char32_t(core::exfatUpcase(char16_t(point))) : point;
        i += size_t(length);
    }
    return out;
}

} // namespace

bool sameNameWithoutCase(const std::string& a, const std::string& b) {
    return a == b || upcased(a) == upcased(b);
}

} // namespace aft
