// Byte-string value class with a small set of Qt-like operations. Lengths,
// positions and counts are bytes; nothing decodes characters.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmor {

class PbStringPrivate;

class PbString {
public:
    PbString();
    PbString(const char* text); // NOLINT: implicit on purpose, like std::string
    PbString(const std::string& text); // NOLINT
    PbString(const PbString& other);
    ~PbString();

    PbString& operator=(const std::string& text);
    PbString& operator=(const PbString& other);
    PbString& operator=(const char* text);

    std::string toStdString() const;

    bool isEmpty() const;
    int size() const;
    bool startWith(const PbString& prefix) const;
    bool endWith(const PbString& suffix) const;
    bool contains(const PbString& key) const;

    bool operator==(const std::string& other) const;
    bool operator==(const PbString& other) const;
    bool operator==(const char* other) const;
    bool operator!=(const std::string& other) const { return !(*this == other); }
    bool operator!=(const PbString& other) const { return !(*this == other); }
    bool operator!=(const char* other) const { return !(*this == other); }

    // Byte by byte through the C library's toupper/tolower of the current locale.
    PbString toUpper() const;
    PbString toLower() const;

    // Fields between the occurrences of the separator's first byte; no
    // trailing empty field. Empty text or separator: empty list.
    std::vector<PbString> split(const PbString& separator) const;
    // First n bytes; all of them for n negative or beyond the length.
    PbString left(int n) const;
    // n bytes from pos (the rest for n negative). Throws std::out_of_range for
    // a negative pos or one beyond the end.
    PbString mid(int pos, int n = -1) const;
    // Last n bytes. Throws std::out_of_range for n negative or beyond the length.
    PbString right(int n) const;

    // Removes every occurrence of key (an empty key changes nothing).
    PbString& remove(const PbString& key);
    // Replaces occurrences of before left to right; inserted text is not
    // searched again (an empty `before` changes nothing).
    PbString& replace(const PbString& before, const PbString& after);

    // Checks the byte form of the first 200 bytes (up to the first zero byte).
    static bool is_utf8_string(std::string text);
    // Paths are UTF-8 throughout: returns a copy of the bytes.
    static std::string stringToWstring(const std::string& text);

private:
    std::shared_ptr<PbStringPrivate> d;
};

} // namespace velmor
