/*
 * Small, independent text helpers: splitting, case-insensitive lookup, number formatting and line
 * counting.
 */
#include "ve_cv_core/utils/string_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace velmor {

std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& parts)
{
    parts.clear();
    std::stringstream stream(text);
    std::string piece;
    // Empty pieces between delimiters are kept, but a trailing delimiter adds none: "a,,b," gives
    // "a", "", "b". Empty text gives no parts.
    while (std::getline(stream, piece, delimiter))
        parts.push_back(piece);
    return parts;
}

std::string& toLower(std::string& text)
{
    // The unsigned char cast matters because std::tolower is undefined for negative values other
    // than EOF.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isStringInVector(std::string text, std::vector<std::string> list)
{
    // Text and list are copies, so lowering them leaves the caller's strings alone.
    toLower(text);
    for (std::string& item : list)
        if (toLower(item) == text)
            return true;
    return false;
}

namespace {
// printf into a string of any length (the texts these helpers make are short;
// a longer one is printed whole rather than cut).
template <typename T> std::string format(const char* pattern, T value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof(buffer), pattern, value);
    if (n < 0)
        return std::string();
    if (n < static_cast<int>(sizeof(buffer)))
        return std::string(buffer, static_cast<size_t>(n));
    // One extra byte holds the terminator snprintf writes; the resize then drops it.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), pattern, value);
    out.resize(static_cast<size_t>(n));
    return out;
}
} // namespace

std::string toString(int value, int width)
{
    char pattern[32];
    // The pattern is itself printed first: width 5 makes "%05d", so 42 becomes "00042".
    if (width > 0)
        std::snprintf(pattern, sizeof(pattern), "%%0%dd", width);
    else
        std::snprintf(pattern, sizeof(pattern), "%%d");
    return format(pattern, value);
}

std::string toString(double value, int precision)
{
    char pattern[32];
    // Precision 2 makes "%.2f", so 3.14159 becomes "3.14"; 0 or less falls back to the six
    // decimals of "%f".
    if (precision > 0)
        std::snprintf(pattern, sizeof(pattern), "%%.%df", precision);
    else
        std::snprintf(pattern, sizeof(pattern), "%%f");
    return format(pattern, value);
}

int readTxtLines(std::string path)
{
    std::ifstream in(path);
    if (!in.is_open())
        return 0;
    int count = 0;
    std::string line;
    // Lines holding only spaces still count; an unopened file and one without text both give 0.
    while (std::getline(in, line))
        if (!line.empty())
            ++count;
    return count;
}

} // namespace velmor
