#pragma once
// The converter's work on bytes, without files: a property list in either form, measured against
// the limits of PlistLimits.h, parsed with libplist, written in the form asked for and read back.
// The converter program and its fuzz target both use it.
#include "PlistDates.h"
#include "PlistLimits.h"

#include <plist/plist.h>

#include <cstdint>
#include <string>

namespace plistconvert {

// Parses a property list in either form; nullptr when the bytes are none or their tree would be
// past the limits (*why then says so).
inline plist_t parse(const std::string& bytes, std::string* why = nullptr)
{
    plist_t node = nullptr;
    if (bytes.size() < 8 || bytes.size() > plistlimits::kMaxInput)
        return nullptr;
    const plistlimits::Measure m = plistlimits::measure(bytes);
    if (!m.ok) {
        if (why)
            *why = m.why;
        return nullptr;
    }
    if (plist_is_binary(bytes.data(), uint32_t(bytes.size())))
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &node);
    else
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &node);
    return node;
}

// In libplist's XML text, the line feeds, carriage returns and tabs inside the content of
// <string> and <key> elements become character references ("&#10;", "&#13;", "&#9;"): the
// program's reader joins the lines of a value with CR and drops the indentation of each line,
// so a string must stay on one line to come back exactly. The content of such an element runs
// to the next "<" (libplist escapes every "<" of a text). One pass over the text.
inline std::string lineBreaksAsReferences(const std::string& xml)
{
    std::string out;
    out.reserve(xml.size() + xml.size() / 16);
    std::size_t i = 0;
    const std::size_t n = xml.size();
    while (i < n) {
        const std::size_t lt = xml.find('<', i);
        if (lt == std::string::npos) {
            out.append(xml, i, std::string::npos);
            break;
        }
        out.append(xml, i, lt - i);
        std::size_t tagEnd = lt;
        if (xml.compare(lt, 8, "<string>") == 0)
            tagEnd = lt + 8;
        else if (xml.compare(lt, 5, "<key>") == 0)
            tagEnd = lt + 5;
        if (tagEnd == lt) {
            out += '<';
            i = lt + 1;
            continue;
        }
        out.append(xml, lt, tagEnd - lt);
        i = tagEnd;
        while (i < n && xml[i] != '<') {
            const char c = xml[i++];
            if (c == '\n')
                out += "&#10;";
            else if (c == '\r')
                out += "&#13;";
            else if (c == '\t')
                out += "&#9;";
            else
                out += c;
        }
    }
    return out;
}

// Converts input to the binary form (toBinary) or to XML. False with *why when the input is no
// property list, is past a limit, or its converted form is too large or does not read back.
// A binary form is also refused when its XML text, as the program reads it, would be larger
// than the program reads (kMaxProgramText): the program would find the file unreadable.
// Dates are written and read by the converter itself (PlistDates.h): every date keeps its
// moment, fractions of a second included, or the conversion is refused.
inline bool convert(const std::string& input, bool toBinary, std::string* output, std::string* why)
{
    std::string limit;
    plist_t tree = parse(input, &limit);
    if (!tree) {
        *why = limit.empty() ? std::string("not a property list") : limit;
        return false;
    }
    const bool binaryInput = plist_is_binary(input.data(), uint32_t(input.size()));
    // The input's dates as numbers, in document order.
    std::vector<double> dates;
    bool datesRead = true;
    if (binaryInput) {
        datesRead = plistlimits::binaryDates(input, &dates);
        if (!datesRead)
            *why = "a binary property list with a date it cannot read";
    } else {
        datesRead = plistdates::datesOfText(input, &dates, why)
            && (!toBinary || plistdates::markDates(tree, dates.size(), why));
    }
    if (!datesRead) {
        plist_free(tree);
        return false;
    }
    char* out = nullptr;
    uint32_t outSize = 0;
    if (toBinary)
        plist_to_bin(tree, &out, &outSize);
    else
        plist_to_xml(tree, &out, &outSize);
    plist_free(tree);
    auto release = [&] {
        if (!out)
            return;
        if (toBinary)
            plist_to_bin_free(out);
        else
            plist_to_xml_free(out);
    };
    if (!out || outSize == 0) {
        release();
        *why = "cannot convert";
        return false;
    }
    if (outSize > plistlimits::kMaxOutput) {
        release();
        *why = "the converted form would be larger than the limit";
        return false;
    }
    output->assign(out, outSize);
    release();
    // The dates of the converted form: written here from the input's numbers.
    const bool datesWritten = toBinary ? binaryInput || plistdates::putDates(output, dates, why)
                                       : plistdates::writeDates(output, dates, why);
    if (!datesWritten) {
        output->clear();
        return false;
    }
    if (!toBinary)
        *output = lineBreaksAsReferences(*output);
    if (!toBinary && output->size() > plistlimits::kMaxOutput) {
        output->clear();
        *why = "the converted form would be larger than the limit";
        return false;
    }

    // The result must read back before it may take the file's place, with the input's dates.
    plist_t check = parse(*output);
    const bool rightForm = output->size() >= 6 && (output->compare(0, 6, "bplist") == 0) == toBinary;
    std::string dateWhy;
    const bool datesKept = !check || !rightForm || plistdates::datesKept(*output, dates, &dateWhy);
    std::size_t textSize = 0;
    if (check && rightForm && toBinary) {
        char* xml = nullptr;
        uint32_t xmlSize = 0;
        plist_to_xml(check, &xml, &xmlSize);
        if (xml) {
            // As the program gets it: the dates' texts are longer by their fractions at most.
            textSize = lineBreaksAsReferences(std::string(xml, xmlSize)).size() + dates.size() * 8;
            plist_to_xml_free(xml);
        }
    }
    if (check)
        plist_free(check);
    if (!check || !rightForm) {
        output->clear();
        *why = "the converted form does not read back";
        return false;
    }
    if (!datesKept) {
        output->clear();
        *why = dateWhy;
        return false;
    }
    if (textSize > plistlimits::kMaxProgramText) {
        output->clear();
        *why = "its text would be larger than the program reads";
        return false;
    }
    return true;
}

} // namespace plistconvert
