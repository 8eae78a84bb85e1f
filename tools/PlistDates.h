#pragma once
// The converter's dates. The binary form keeps a date as a number of seconds since 2001-01-01
// 00:00:00 UTC, fractions included; libplist 2.2 gives and takes a date's text only to the whole
// second (its XML writer drops the fraction and, before 2001, rounds towards 2001), reads a
// year with four digits at most ("10000-01-01T00:00:00Z" becomes a day in the year 999) and its
// interface gives the seconds as 32 bits. So the converter writes and reads every date text
// itself:
//   binary to text: each date of the input, read from its bytes, is written as
//     "YYYY-MM-DDTHH:MM:SS[.ffffff]Z", the fraction to the microsecond (as libplist and plistlib
//     give it), without trailing zeros;
//   text to binary: each date text is read here, libplist's own reading is replaced by a mark,
//     and the mark in the binary form it writes by the date's number.
// Either way the converted form is then read again and every date compared with the input's:
// a conversion that would change one is refused.
#include "PlistLimits.h"

#include <plist/plist.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plistdates {

// Seconds from 1970-01-01 (Unix time) to 2001-01-01, the binary form's first moment.
constexpr std::int64_t kEpoch2001 = 978307200;
// Dates further than this from 2001 (about 31 million years) are no dates the converter writes.
constexpr double kFarthest = 1e15;

namespace detail {

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar, and back.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

inline void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = std::int64_t(yoe) + era * 400 + (*m <= 2);
}

inline bool leap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace detail

// The moment of a date text "Y-MM-DDTHH:MM:SS[.f...]Z" (month, day, hour, minute and second with
// one or two digits, blanks around), as seconds since 2001-01-01 UTC: the double nearest to the
// text's exact value; the year may have any number of digits up to eight, and a minus sign. None
// for any other text or an impossible day or time.
inline std::optional<double> secondsOf(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::int64_t f[6] = {};
    const char separators[6] = {'-', '-', 'T', ':', ':', 'Z'};
    std::string_view fraction;
    size_t i = 0;
    for (int k = 0; k < 6; ++k) {
        bool negative = false;
        if (k == 0 && i < text.size() && text[i] == '-') {
            negative = true;
            ++i;
        }
        const size_t start = i;
        std::int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 12)
            value = value * 10 + (text[i++] - '0');
        const size_t digits = i - start;
        if (digits == 0 || (k > 0 && digits > 2))
            return std::nullopt;
        if (k == 5 && i < text.size() && text[i] == '.') {
            const size_t from = ++i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i;
            fraction = text.substr(from, i - from);
            if (fraction.empty())
                return std::nullopt;
        }
        if (i >= text.size() || text[i] != separators[k])
            return std::nullopt;
        ++i;
        f[k] = negative ? -value : value;
    }
    if (i != text.size())
        return std::nullopt;
    static const unsigned monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f[1] < 1 || f[1] > 12 || f[2] < 1
        || f[2] > std::int64_t(monthDays[f[1] - 1] + (f[1] == 2 && detail::leap(f[0]) ? 1 : 0)) || f[3] > 23
        || f[4] > 59 || f[5] > 59)
        return std::nullopt;
    if (f[0] > 99999999 || f[0] < -99999999)
        return std::nullopt;
    const std::int64_t whole = detail::daysFromCivil(f[0], unsigned(f[1]), unsigned(f[2])) * 86400 + f[3] * 3600
        + f[4] * 60 + f[5] - kEpoch2001;
    // whole + 0.fraction, exactly, as one decimal number: then read as the nearest double.
    if (fraction.size() > 18)
        fraction = fraction.substr(0, 18);
    __extension__ using Wide = __int128; // whole seconds times 10^18 and more
    __extension__ using WideUnsigned = unsigned __int128;
    Wide scaled = whole;
    for (char c : fraction)
        scaled = scaled * 10 + (c - '0');
    const bool negative = scaled < 0;
    WideUnsigned magnitude = negative ? WideUnsigned(-scaled) : WideUnsigned(scaled);
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    if (!fraction.empty()) {
        if (digits.size() <= fraction.size())
            digits.insert(0, fraction.size() + 1 - digits.size(), '0');
        digits.insert(digits.size() - fraction.size(), 1, '.');
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

// The date text of a moment given as seconds since 2001-01-01 UTC, to the microsecond; empty
// for a number that names no moment (not finite, or further than kFarthest from 2001).
inline std::string textOf(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kFarthest)
        return std::string();
    const double whole = std::floor(seconds);
    std::int64_t s = std::int64_t(whole) + kEpoch2001;
    std::int64_t micro = std::llround((seconds - whole) * 1e6);
    if (micro >= 1000000) {
        micro -= 1000000;
        ++s;
    }
    std::int64_t days = s / 86400;
    std::int64_t rest = s % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    detail::civilFromDays(days, &y, &m, &d);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02d:%02d:%02d", y < 0 ? "-" : "",
                  static_cast<long long>(y < 0 ? -y : y), m, d, int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    std::string out(buffer);
    if (micro > 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06d", int(micro));
        std::string fraction(digits);
        while (fraction.back() == '0')
            fraction.pop_back();
        out += '.' + fraction;
    }
    return out + 'Z';
}

// Two moments that are the same to the microsecond.
inline bool sameMoment(double a, double b)
{
    return a == b || std::fabs(a - b) < 0.5e-6;
}

// Where the texts of the <date> elements of a property list's XML stand, in document order
// (comments, processing instructions, declarations and CDATA sections skipped), as (start,
// length); an empty element has length 0 at its end.
inline std::vector<std::pair<size_t, size_t>> datePlaces(std::string_view xml)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t i = 0;
    auto startsAt = [&](size_t at, std::string_view what) { return xml.substr(at, what.size()) == what; };
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        const size_t skipped = plistlimits::detail::markupEnd(xml, i);
        if (skipped != i) {
            if (skipped == std::string_view::npos)
                break;
            i = skipped;
        } else if (startsAt(i, "<date/>")) {
            out.push_back({i + 7, 0});
            i += 7;
        } else if (startsAt(i, "<date>")) {
            const size_t end = xml.find("</date>", i + 6);
            if (end == std::string_view::npos)
                break;
            out.push_back({i + 6, end - i - 6});
            i = end + 7;
        } else {
            ++i;
        }
    }
    return out;
}

// The text of libplist's XML with every date written from the input's numbers (in document
// order); false with *why when their counts differ or a number names no moment.
inline bool writeDates(std::string* xml, const std::vector<double>& dates, std::string* why)
{
    const auto places = datePlaces(*xml);
    if (places.size() != dates.size()) {
        *why = "its dates cannot be kept in the converted form";
        return false;
    }
    std::string out;
    out.reserve(xml->size() + dates.size() * 8);
    size_t from = 0;
    for (size_t k = 0; k < places.size(); ++k) {
        const std::string text = textOf(dates[k]);
        if (text.empty()) {
            *why = "its date " + std::to_string(dates[k]) + " cannot be kept in the converted form";
            return false;
        }
        out.append(*xml, from, places[k].first - from);
        out += text;
        from = places[k].first + places[k].second;
    }
    out.append(*xml, from, std::string::npos);
    *xml = std::move(out);
    return true;
}

// The dates of a tree in document order (a dictionary's keys in their order, an array's
// elements in theirs). Without recursion.
inline std::vector<plist_t> dateNodes(plist_t top)
{
    std::vector<plist_t> out;
    std::vector<plist_t> todo{top};
    while (!todo.empty()) {
        plist_t node = todo.back();
        todo.pop_back();
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_DATE) {
            out.push_back(node);
        } else if (type == PLIST_ARRAY) {
            for (uint32_t k = plist_array_get_size(node); k > 0; --k)
                todo.push_back(plist_array_get_item(node, k - 1));
        } else if (type == PLIST_DICT) {
            std::vector<plist_t> items;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value)
                    break;
                std::free(key);
                items.push_back(value);
            }
            std::free(it);
            todo.insert(todo.end(), items.rbegin(), items.rend());
        }
    }
    return out;
}

// The numbers of the date texts of a text property list, in document order; false with *why
// for a date text the binary form cannot take as it is meant. Any year is taken whose moment a
// conversion from binary writes again (textOf): what that conversion wrote of a binary file's
// date (the year 0 of other writers' distant past, a year past 9999) goes back unchanged.
inline bool datesOfText(const std::string& xml, std::vector<double>* out, std::string* why)
{
    out->clear();
    for (const auto& [at, length] : datePlaces(xml)) {
        const std::string_view text = std::string_view(xml).substr(at, length);
        const auto seconds = secondsOf(text);
        if (!seconds || textOf(*seconds).empty()) {
            *why = "its date \"" + std::string(text.substr(0, 40)) + "\" cannot be kept in the converted form";
            return false;
        }
        out->push_back(*seconds);
    }
    return true;
}

// Text to binary, before libplist writes the tree: puts a mark in every date node (its number in
// document order, as whole seconds: all different, so libplist writes each as an object of its
// own). False when the tree holds another number of dates than the text (count).
inline bool markDates(plist_t tree, size_t count, std::string* why)
{
    const std::vector<plist_t> nodes = dateNodes(tree);
    if (nodes.size() != count) {
        *why = "its dates cannot be kept in the converted form";
        return false;
    }
    for (size_t k = 0; k < nodes.size(); ++k)
        plist_set_date_val(nodes[k], int32_t(k), 0);
    return true;
}

// Text to binary, after libplist wrote the binary form: every date object holds its mark; it
// gets the date's number instead. False when a date object holds no mark of ours.
inline bool putDates(std::string* binary, const std::vector<double>& exact, std::string* why)
{
    std::vector<size_t> places;
    if (!plistlimits::binaryDateObjects(*binary, &places)) {
        *why = "the converted form does not read back";
        return false;
    }
    for (size_t at : places) {
        const std::uint64_t bits = plistlimits::detail::readBE(reinterpret_cast<const unsigned char*>(binary->data()) + at, 8);
        double mark = 0;
        std::memcpy(&mark, &bits, 8);
        if (!(mark >= 0) || mark != std::floor(mark) || mark >= double(exact.size())) {
            *why = "its dates cannot be kept in the converted form";
            return false;
        }
        std::uint64_t out = 0;
        std::memcpy(&out, &exact[size_t(mark)], 8);
        for (int b = 7; b >= 0; --b, out >>= 8)
            (*binary)[at + size_t(b)] = char(out & 0xff);
    }
    return true;
}

// The check after a conversion: the dates of the converted form (output) are, in document
// order, the input's (wanted, as numbers), each the same to the microsecond.
inline bool datesKept(const std::string& output, const std::vector<double>& wanted, std::string* why)
{
    std::vector<double> found;
    if (output.compare(0, 6, "bplist") == 0) {
        if (!plistlimits::binaryDates(output, &found))
            found.assign(wanted.size() + 1, 0.0);
    } else {
        for (const auto& [at, length] : datePlaces(output)) {
            const auto seconds = secondsOf(std::string_view(output).substr(at, length));
            found.push_back(seconds ? *seconds : NAN);
        }
    }
    for (size_t k = 0; k < wanted.size() && k < found.size(); ++k) {
        if (!sameMoment(found[k], wanted[k])) {
            *why = "its date " + textOf(wanted[k]) + " cannot be kept in the converted form";
            return false;
        }
    }
    if (found.size() != wanted.size()) {
        *why = "its dates cannot be kept in the converted form";
        return false;
    }
    return true;
}

} // namespace plistdates
