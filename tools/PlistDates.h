#pragma once
// The converter's check of the dates in a text property list. libplist 2.2 reads the year of a
// date text with four digits at most ("10000-01-01T00:00:00Z" becomes a day in the year 999)
// and says nothing; a text it cannot read at all becomes some other moment. So after a
// conversion from text, every date of the input is compared, in document order, with the date
// that the converted form holds (as libplist writes it out again): a conversion that would
// change one is refused.
#include <plist/plist.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plistdates {

// Year, month, day, hour, minute, second of a date text "Y-MM-DDTHH:MM:SSZ" (the year with any
// number of digits and an optional minus sign, the other fields with one or two digits, blanks
// around); none for any other text.
inline std::optional<std::array<int64_t, 6>> fields(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::array<int64_t, 6> out{};
    const char separators[6] = {'-', '-', 'T', ':', ':', 'Z'};
    size_t i = 0;
    for (int f = 0; f < 6; ++f) {
        bool negative = false;
        if (f == 0 && i < text.size() && text[i] == '-') {
            negative = true;
            ++i;
        }
        const size_t start = i;
        int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 12)
            value = value * 10 + (text[i++] - '0');
        const size_t digits = i - start;
        if (digits == 0 || (f > 0 && digits > 2))
            return std::nullopt;
        if (i >= text.size() || text[i] != separators[f])
            return std::nullopt;
        ++i;
        out[size_t(f)] = negative ? -value : value;
    }
    if (i != text.size())
        return std::nullopt;
    return out;
}

// The texts of the <date> elements of a property list's XML, in document order (comments and
// CDATA sections skipped); an empty element gives an empty text.
inline std::vector<std::string_view> dateTexts(std::string_view xml)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    auto startsAt = [&](size_t at, std::string_view what) { return xml.substr(at, what.size()) == what; };
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        if (startsAt(i, "<!--")) {
            const size_t end = xml.find("-->", i + 4);
            if (end == std::string_view::npos)
                break;
            i = end + 3;
        } else if (startsAt(i, "<![CDATA[")) {
            const size_t end = xml.find("]]>", i + 9);
            if (end == std::string_view::npos)
                break;
            i = end + 3;
        } else if (startsAt(i, "<date/>")) {
            out.push_back(std::string_view());
            i += 7;
        } else if (startsAt(i, "<date>")) {
            const size_t end = xml.find("</date>", i + 6);
            if (end == std::string_view::npos)
                break;
            out.push_back(xml.substr(i + 6, end - i - 6));
            i = end + 7;
        } else {
            ++i;
        }
    }
    return out;
}

// True when every date of the text input is the same moment in the converted tree. An input in
// the binary form keeps its dates as numbers, which libplist carries unchanged.
inline bool sameDates(const std::string& input, plist_t converted, std::string* why)
{
    if (plist_is_binary(input.data(), uint32_t(input.size())) || input.find("<date") == std::string::npos)
        return true;
    const std::vector<std::string_view> before = dateTexts(input);
    if (before.empty())
        return true;
    char* xml = nullptr;
    uint32_t size = 0;
    plist_to_xml(converted, &xml, &size);
    if (!xml) {
        *why = "cannot check its dates";
        return false;
    }
    const std::string written(xml, size);
    plist_to_xml_free(xml);
    const std::vector<std::string_view> after = dateTexts(written);
    for (size_t k = 0; k < before.size(); ++k) {
        const auto a = fields(before[k]);
        const auto b = k < after.size() ? fields(after[k]) : std::nullopt;
        if (!a || !b || *a != *b) {
            std::string shown(before[k].substr(0, 40));
            *why = "its date \"" + shown + "\" cannot be kept in the converted form";
            return false;
        }
    }
    if (after.size() != before.size()) {
        *why = "its dates cannot be kept in the converted form";
        return false;
    }
    return true;
}

} // namespace plistdates
