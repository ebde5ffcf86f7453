/*
 * Turns option value text into numbers and compares names without regard to case, for the option
 * keys, targets and presets. The integer readers share one template that parses into an unsigned
 * 64-bit magnitude and checks it against the target type's range, so int32 and int64 follow the
 * same rules. Every failure throws FFmpegException with ErrorKind::InvalidOption and the untrimmed
 * text, and nothing partial is returned. ReadCInteger instead reads a number inside a longer text
 * and reports how far it read.
 */
#include "engine/options/OptionText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "platform/Exceptions.h"

namespace qv {

namespace {

// Blanks are trimmed and one leading sign is taken. A "$" prefix, or "0x"/"0X" followed by at
// least one more character, selects base 16. For a negative value the limit is one above max, so
// for int32 "-2147483648" gives magnitude 2147483648 == limit and returns min, while "2147483648"
// exceeds 2147483647 and throws.
template <typename T>
T TextToInteger(const std::string& text)
{
    const std::string trimmed = Trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (!digits.empty() && digits.front() == '$') {
        base = 16;
        digits.remove_prefix(1);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Read as unsigned magnitude so that the most negative value is accepted.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<T>::max()) + 1 : uint64_t(std::numeric_limits<T>::max());
    // from_chars takes no sign for an unsigned type, so "+-5" or "--5" fail here, as do empty
    // digits and trailing characters such as "12abc".
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || magnitude > limit)
        throw FFmpegException("'" + text + "' is not a valid integer value", ErrorKind::InvalidOption);
    if (negative)
        return magnitude == limit ? std::numeric_limits<T>::min() : -static_cast<T>(magnitude);
    return static_cast<T>(magnitude);
}

} // namespace

std::string LowerCase(std::string_view text)
{
    std::string lower(text);
    // Each char is cast to unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

bool SameText(std::string_view a, std::string_view b)
{
    // The length check comes first, so texts of different sizes are never lowered.
    return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

int32_t TextToInt32(const std::string& text)
{
    return TextToInteger<int32_t>(text);
}

int64_t TextToInt64(const std::string& text)
{
    return TextToInteger<int64_t>(text);
}

double TextToFloat(const std::string& text)
{
    const std::string trimmed = Trim(text);
    std::string_view number = trimmed;
    // The '+' is removed because from_chars does not accept it, while a leading '-' is read by
    // from_chars itself.
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
        throw FFmpegException("'" + text + "' is not a valid floating point value", ErrorKind::InvalidOption);
    return value;
}

long ReadCInteger(const std::string& text, size_t& pos)
{
    if (pos >= text.size())
        return 0;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    // With base 0 strtol skips leading blanks and takes a sign; for "12:34" at pos 0 it returns 12
    // and pos becomes 2.
    const long value = std::strtol(start, &end, 0);
    pos += static_cast<size_t>(end - start);
    return value;
}

} // namespace qv
