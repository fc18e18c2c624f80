/*
 * Implements the byte string on top of one std::string held in a PbStringPrivate. Every
 * constructor makes a private object of its own and assignment copies text into the existing one,
 * so no two strings share storage. remove() and replace() edit in place and return *this, while
 * the case, split and substring methods build new strings. Null C strings count as empty.
 */
#include "base/pbstring.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace velmor {

class PbStringPrivate {
public:
    PbStringPrivate(PbString* owner_, std::string text_)
        : text(std::move(text_))
        , owner(owner_)
    {
    }
    std::string text;
    PbString* owner;
};

PbString::PbString()
    : d(std::make_shared<PbStringPrivate>(this, std::string()))
{
}

PbString::PbString(const char* text)
    : d(std::make_shared<PbStringPrivate>(this, text ? std::string(text) : std::string()))
{
}

PbString::PbString(const std::string& text)
    : d(std::make_shared<PbStringPrivate>(this, text))
{
}

// Copies the text, not the pointer: with a shared d, replace() on one string would change the
// other. There is no move constructor, so moving copies as well.
PbString::PbString(const PbString& other)
    : d(std::make_shared<PbStringPrivate>(this, other.d->text))
{
}

PbString::~PbString() = default;

PbString& PbString::operator=(const std::string& text)
{
    d->text = text;
    return *this;
}

PbString& PbString::operator=(const PbString& other)
{
    if (this != &other)
        d->text = other.d->text;
    return *this;
}

PbString& PbString::operator=(const char* text)
{
    d->text = text ? text : "";
    return *this;
}

std::string PbString::toStdString() const
{
    return d->text;
}

bool PbString::isEmpty() const
{
    return d->text.empty();
}

int PbString::size() const
{
    return static_cast<int>(d->text.size());
}

bool PbString::startWith(const PbString& prefix) const
{
    const std::string& p = prefix.d->text;
    return p.size() <= d->text.size() && d->text.compare(0, p.size(), p) == 0;
}

bool PbString::endWith(const PbString& suffix) const
{
    const std::string& s = suffix.d->text;
    // The size test must come first: for a suffix longer than the text the unsigned subtraction
    // would wrap to a huge position and compare() would throw. An empty suffix matches.
    return s.size() <= d->text.size() && d->text.compare(d->text.size() - s.size(), s.size(), s) == 0;
}

bool PbString::contains(const PbString& key) const
{
    return d->text.find(key.d->text) != std::string::npos;
}

bool PbString::operator==(const std::string& other) const
{
    return d->text == other;
}

bool PbString::operator==(const PbString& other) const
{
    return d->text == other.d->text;
}

bool PbString::operator==(const char* other) const
{
    return d->text == (other ? other : "");
}

PbString PbString::toUpper() const
{
    std::string out = d->text;
    // The cast is required: toupper() is undefined for the negative values that bytes above 127
    // have where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return PbString(out);
}

PbString PbString::toLower() const
{
    std::string out = d->text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return PbString(out);
}

std::vector<PbString> PbString::split(const PbString& separator) const
{
    std::vector<PbString> fields;
    const std::string& text = d->text;
    if (text.empty() || separator.d->text.empty())
        return fields;
    const char delimiter = separator.d->text[0];
    size_t start = 0;
    // A delimiter at the very end leaves start equal to the size, which ends the loop without
    // another field: "a,,b," gives "a", "" and "b".
    while (start < text.size()) {
        const size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            fields.emplace_back(text.substr(start));
            break;
        }
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

PbString PbString::left(int n) const
{
    if (n < 0 || static_cast<size_t>(n) >= d->text.size())
        return *this;
    return PbString(d->text.substr(0, static_cast<size_t>(n)));
}

PbString PbString::mid(int pos, int n) const
{
    // A pos equal to the length is allowed and gives an empty string. substr() cuts a count that
    // is too large, so mid(4, 9) of "abcdef" is "ef".
    if (pos < 0 || static_cast<size_t>(pos) > d->text.size())
        throw std::out_of_range("PbString::mid: position out of range");
    return PbString(d->text.substr(static_cast<size_t>(pos), n < 0 ? std::string::npos : static_cast<size_t>(n)));
}

PbString PbString::right(int n) const
{
    if (n < 0 || static_cast<size_t>(n) > d->text.size())
        throw std::out_of_range("PbString::right: count out of range");
    return PbString(d->text.substr(d->text.size() - static_cast<size_t>(n)));
}

PbString& PbString::remove(const PbString& key)
{
    const std::string& k = key.d->text;
    if (k.empty())
        return *this;
    size_t pos = d->text.find(k);
    while (pos != std::string::npos) {
        d->text.erase(pos, k.size());
        pos = d->text.find(k, pos);
    }
    return *this;
}

PbString& PbString::replace(const PbString& before, const PbString& after)
{
    // Copies, not references, because before or after may be this very string, whose text changes
    // in the loop.
    const std::string b = before.d->text;
    const std::string a = after.d->text;
    if (b.empty())
        return *this;
    size_t pos = 0;
    while ((pos = d->text.find(b, pos)) != std::string::npos) {
        d->text.replace(pos, b.size(), a);
        // Stepping over the inserted text lets the loop end when after contains before: replacing
        // "a" by "aa" in "aXa" gives "aaXa" with pos 2, then "aaXaa".
        pos += a.size();
    }
    return *this;
}

bool PbString::is_utf8_string(std::string text)
{
    const size_t length = std::min<size_t>(std::strlen(text.c_str()), 200);
    // Continuation bytes still owed by the last lead byte. C3 A9 passes, as C3 sets this to 1 and
    // A9 brings it back to 0; C3 41 fails, because the top bits of 41 are not 10.
    int pending = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (pending > 0) {
            if ((c & 0xC0) != 0x80)
                return false;
            --pending;
            continue;
        }
        if (c < 0x80)
            continue;
        if ((c & 0xE0) == 0xC0)
            pending = 1;
        else if ((c & 0xF0) == 0xE0)
            pending = 2;
        else if ((c & 0xF8) == 0xF0)
            pending = 3;
        else if ((c & 0xFC) == 0xF8)
            pending = 4;
        else if ((c & 0xFE) == 0xFC)
            pending = 5;
        else
            return false;
    }
    // A sequence still open here is accepted, so the 200-byte limit may fall inside a character
    // without failing the text.
    return true;
}

std::string PbString::stringToWstring(const std::string& text)
{
    return text;
}

} // namespace velmor
