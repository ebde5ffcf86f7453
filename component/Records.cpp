// The option records: defaults, the ExtOptions lines and the Timestamp day count.
#include <cctype>
#include <cmath>
#include <ctime>

#include "component/ConverterInternal.h"

namespace qv {

void InitInputOptions(TInputOptions& options)
{
    options = TInputOptions{};
}

void InitOutputOptions(TOutputOptions& options)
{
    options = TOutputOptions{};
}

std::vector<TExtOptionLine> SplitExtOptions(const std::string& text)
{
    // Trim: every control character and space at both ends.
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    std::string normal;
    normal.reserve(last - first);
    static constexpr char kMarker[] = "<CRLF>";
    for (size_t i = first; i < last; ++i) {
        if (text[i] == '\r') {
            normal += '\n';
            if (i + 1 < last && text[i + 1] == '\n')
                ++i;
        } else if (text.compare(i, sizeof kMarker - 1, kMarker) == 0) {
            normal += '\n';
            i += sizeof kMarker - 2;
        } else {
            normal += text[i];
        }
    }
    std::vector<TExtOptionLine> lines;
    size_t start = 0;
    while (start < normal.size()) {
        size_t end = normal.find('\n', start);
        if (end == std::string::npos)
            end = normal.size();
        const std::string line = normal.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        const size_t equals = line.find('=');
        TExtOptionLine item;
        item.name = line.substr(0, equals);
        for (char& c : item.name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (equals != std::string::npos)
            item.value = line.substr(equals + 1);
        lines.push_back(std::move(item));
    }
    return lines;
}

int64_t TimestampToUnixSeconds(double days)
{
    ::tzset();
    // The standard offset (east of UTC, in days), without daylight saving.
    const double offset_days = -static_cast<double>(::timezone) / 86400.0;
    // Now is now: the local clock's daylight saving must not shift it.
    if (days == 0.0)
        return static_cast<int64_t>(std::time(nullptr));
    return std::llround((days - 25569.0 - offset_days) * 86400.0);
}

} // namespace qv
