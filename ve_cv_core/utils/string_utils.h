// Line splitting, case folding and number-to-text helpers of the vision and
// calibration code.
#pragma once

#include <string>
#include <vector>

namespace velmor {

// Pieces of `text` between delimiters, read as std::getline reads them: empty
// pieces between two delimiters and in front are kept, a delimiter at the end
// adds no empty piece, an empty text gives none. `parts` is cleared first.
std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& parts);

// ASCII letters lower-cased in place; returns the same string.
std::string& toLower(std::string& text);

// True when some element equals `text` ignoring ASCII case.
bool isStringInVector(std::string text, std::vector<std::string> list);

// printf's %0<width>d for width > 0, %d otherwise.
std::string toString(int value, int width);
// printf's %.<precision>f for precision > 0, %f otherwise.
std::string toString(double value, int precision);

// Number of non-empty lines of a text file; 0 when it cannot be opened.
int readTxtLines(std::string path);

} // namespace velmor
