#include "prefstore/PlistStreams.h"

#include <QStringDecoder>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

uint byteAt(const QByteArray& d, qsizetype i)
{
    return i < d.size() ? uchar(d.at(i)) : 0x100u;
}

// An encoding that Qt's conversion library knows by this name and that reads every byte as one
// character, the ASCII bytes as themselves: windows-1252, ISO-8859-15 and the like. Encodings of
// several bytes a character or with shifts (UTF-7, Shift_JIS, ISO-2022-JP, ...) are not taken.
bool singleByteOverAscii(const QByteArray& name)
{
    for (int b = 0; b < 256; ++b) {
        QStringDecoder decoder(name.constData());
        if (!decoder.isValid())
            return false;
        const char byte = char(b);
        const QString decoded = decoder(QByteArrayView(&byte, 1));
        if (decoded.size() != 1 || (b < 0x80 && decoded.at(0) != QChar(b)))
            return false;
    }
    return true;
}

// Where the value of the XML declaration's encoding attribute stands in text (which begins with
// the declaration); false when the text has no declaration or it names no encoding.
template <typename Text>
bool encodingValue(const Text& text, qsizetype* start, qsizetype* length)
{
    if (!text.startsWith("<?xml"))
        return false;
    const qsizetype end = text.indexOf("?>");
    if (end < 0 || end > 1024)
        return false;
    qsizetype at = text.indexOf("encoding", 5);
    if (at < 0 || at > end)
        return false;
    at += 8;
    auto space = [&](qsizetype i) { return i < end && (text.at(i) == ' ' || text.at(i) == '\t' || text.at(i) == '\r' || text.at(i) == '\n'); };
    while (space(at))
        ++at;
    if (at >= end || text.at(at) != '=')
        return false;
    ++at;
    while (space(at))
        ++at;
    if (at >= end || (text.at(at) != '"' && text.at(at) != '\''))
        return false;
    const auto quote = text.at(at);
    const qsizetype close = text.indexOf(quote, at + 1);
    if (close < 0 || close > end)
        return false;
    *start = at + 1;
    *length = close - at - 1;
    return true;
}

// Turns every CDATA section into the same text escaped. An escaped character takes up to five
// (an "&" becomes "&amp;"), so the text may grow: it may not grow past maxLength characters.
// A CDATA marker inside a comment, a processing instruction or a declaration belongs to it, and
// a comment marker inside a CDATA section to the section: one scan from the front tells them
// apart. Each character is looked at a fixed number of times. Empty when all went well, else
// why not.
QString escapeCdata(QString& text, qsizetype maxLength)
{
    const QLatin1String open("<![CDATA[");
    const QLatin1String close("]]>");
    // The sections, as (start of the marker, start of the content, end of the content).
    struct Section {
        qsizetype marker, content, end;
    };
    std::vector<Section> sections;
    qsizetype grown = 0;
    const qsizetype n = text.size();
    // Declarations stand only before the root element: after its first tag none is looked for.
    bool beforeRoot = true;
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && at < n; at = text.indexOf(u'<', at)) {
        const QStringView rest = QStringView(text).mid(at);
        OpenMarkup markup;
        if (const qsizetype opener = markup.open(text, at, beforeRoot)) {
            at = markup.pass(text, at + opener);
            if (at < 0)
                break; // the reader finds the markup without its end
        } else if (rest.startsWith(open)) {
            const qsizetype contentStart = at + open.size();
            const qsizetype end = text.indexOf(close, contentStart);
            if (end < 0)
                return QStringLiteral("a CDATA section without its end");
            for (qsizetype i = contentStart; i < end; ++i) {
                const QChar c = text.at(i);
                grown += c == u'&' ? 4 : (c == u'<' || c == u'>') ? 3 : 0;
            }
            grown -= open.size() + close.size();
            sections.push_back({at, contentStart, end});
            at = end + close.size();
        } else {
            beforeRoot = false;
            ++at;
        }
    }
    if (sections.empty())
        return QString();
    if (text.size() + grown > maxLength)
        return QStringLiteral("the text is longer than the limit once its CDATA sections are escaped");
    QString out;
    out.reserve(text.size() + std::max<qsizetype>(grown, 0));
    qsizetype pos = 0;
    for (const Section& s : sections) {
        out += QStringView(text).mid(pos, s.marker - pos);
        appendEscaped(out, QStringView(text).mid(s.content, s.end - s.content));
        pos = s.end + close.size();
    }
    out += QStringView(text).mid(pos);
    text = std::move(out);
    return QString();
}

} // namespace

qsizetype OpenMarkup::open(QStringView text, qsizetype at, bool declarations)
{
    const QStringView rest = text.mid(at);
    if (rest.startsWith(QLatin1String("<!--"))) {
        kind_ = Comment;
        return 4;
    }
    if (rest.startsWith(QLatin1String("<?"))) {
        kind_ = Instruction;
        return 2;
    }
    if (declarations && rest.startsWith(QLatin1String("<!")) && !rest.startsWith(QLatin1String("<![CDATA["))) {
        openTag();
        return 2;
    }
    return 0;
}

void OpenMarkup::openTag()
{
    kind_ = Declaration; // passed over the same way: quoted values, up to the ">"
    quote_ = 0;
    subset_ = false;
    inner_ = None;
}

qsizetype OpenMarkup::pass(QStringView text, qsizetype at)
{
    const qsizetype n = text.size();
    // The end of a comment or an instruction, from at; -1 when it does not come.
    auto endOf = [&](Kind kind, qsizetype from) -> qsizetype {
        const QLatin1String close = kind == Comment ? QLatin1String("-->") : QLatin1String("?>");
        const qsizetype end = text.indexOf(close, from);
        return end < 0 ? -1 : end + close.size();
    };
    if (kind_ == Comment || kind_ == Instruction) {
        const qsizetype end = endOf(kind_, at);
        if (end >= 0)
            kind_ = None;
        return end;
    }
    if (kind_ != Declaration)
        return at;
    qsizetype i = at;
    while (i < n) {
        if (inner_ != None) {
            const qsizetype end = endOf(inner_, i);
            if (end < 0)
                return -1;
            inner_ = None;
            i = end;
            continue;
        }
        const char16_t c = text.at(i).unicode();
        if (quote_) {
            if (c == quote_)
                quote_ = 0;
            ++i;
        } else if (c == u'"' || c == u'\'') {
            quote_ = c;
            ++i;
        } else if (subset_ && text.mid(i).startsWith(QLatin1String("<!--"))) {
            inner_ = Comment;
            i += 4;
        } else if (subset_ && text.mid(i).startsWith(QLatin1String("<?"))) {
            inner_ = Instruction;
            i += 2;
        } else if (c == u'[') {
            subset_ = true;
            ++i;
        } else if (c == u']') {
            subset_ = false;
            ++i;
        } else if (c == u'>' && !subset_) {
            kind_ = None;
            return i + 1;
        } else {
            ++i;
        }
    }
    return -1;
}

void appendEscaped(QString& out, QStringView text, bool lineBreaksAsReferences)
{
    for (const QChar c : text) {
        if (lineBreaksAsReferences && c == u'\n')
            out += QLatin1String("&#10;");
        else if (lineBreaksAsReferences && c == u'\r')
            out += QLatin1String("&#13;");
        else if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
}

PlistInputStream::PlistInputStream(const QByteArray& data)
{
    using E = QStringConverter::Encoding;
    std::optional<E> encoding;
    const uint b0 = byteAt(data, 0), b1 = byteAt(data, 1), b2 = byteAt(data, 2), b3 = byteAt(data, 3);
    bool wide = true;
    if (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF)
        encoding = E::Utf32BE;
    else if (b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0)
        encoding = E::Utf32LE;
    else if (b0 == 0xFE && b1 == 0xFF)
        encoding = E::Utf16BE;
    else if (b0 == 0xFF && b1 == 0xFE)
        encoding = E::Utf16LE;
    else if (b0 == '<' && b1 == 0 && b2 == '?' && b3 == 0)
        encoding = E::Utf16LE;
    else if (b0 == 0 && b1 == '<' && b2 == 0 && b3 == '?')
        encoding = E::Utf16BE;
    else
        wide = false;
    // The single-byte encodings that Qt knows only through its conversion library
    // (windows-1252, ISO-8859-15, ...) are decoded by name.
    QByteArray byName;
    if (!wide) {
        encoding = E::Utf8;
        qsizetype start = 0, length = 0;
        const QByteArray head = data.left(1100);
        if (!(b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) && encodingValue(head, &start, &length)) {
            const QByteArray name = head.mid(start, length).trimmed();
            const QByteArray lower = name.toLower();
            if (lower == "us-ascii" || lower == "ascii")
                encoding = E::Utf8;
            else
                encoding = QStringConverter::encodingForName(name.constData());
            if (!encoding) {
                if (!singleByteOverAscii(name)) {
                    decodeError_ = QStringLiteral("unknown text encoding ") + QString::fromLatin1(name);
                    return;
                }
                byName = name;
            } else if (*encoding != E::Utf8 && *encoding != E::Latin1 && *encoding != E::System) {
                decodeError_ = QStringLiteral("the text does not match its declared encoding ")
                    + QString::fromLatin1(name);
                return;
            }
            if (encoding == E::System)
                encoding = E::Utf8;
        }
    }
    // Made where it is used: a decoder of the conversion library that was moved no longer
    // reports bytes its encoding does not have.
    QStringDecoder decoder = byName.isEmpty() ? QStringDecoder(*encoding) : QStringDecoder(byName.constData());
    text_ = decoder(data);
    if (decoder.hasError()) {
        text_.clear();
        decodeError_ = QStringLiteral("the text is not valid in its encoding");
        return;
    }
    // What is read is what a save writes: UTF-8.
    qsizetype start = 0, length = 0;
    if (encodingValue(text_, &start, &length)
        && QStringView(text_).mid(start, length).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
        text_.replace(start, length, QStringLiteral("UTF-8"));
    failure = escapeCdata(text_, MaxTextLength);
    if (!failure.isEmpty())
        text_.clear(); // nothing of it is read
}

QString PlistInputStream::ReadLine()
{
    if (!pushedBack_.isNull()) {
        QString line = std::move(pushedBack_);
        pushedBack_ = QString();
        return line;
    }
    const qsizetype size = text_.size();
    if (pos_ >= size)
        return QString();
    const QChar* d = text_.constData();
    qsizetype end = pos_;
    while (end < size && d[end] != u'\n' && d[end] != u'\r')
        ++end;
    QString line = text_.mid(pos_, end - pos_);
    pos_ = end;
    if (pos_ < size) {
        if (d[pos_] == u'\r' && pos_ + 1 < size && d[pos_ + 1] == u'\n')
            pos_ += 2;
        else
            pos_ += 1;
    }
    return line;
}

bool PlistInputStream::onlyEndLeft()
{
    QString rest;
    if (lineHasMore)
        rest = line.mid(fieldStart);
    line.clear();
    lineHasMore = false;
    if (!pushedBack_.isNull())
        rest += u'\n' + pushedBack_;
    pushedBack_ = QString();
    rest += u'\n';
    rest += QStringView(text_).mid(pos_);
    pos_ = text_.size();

    // Drop comments, processing instructions and white space; what is left must be the closing
    // tag or nothing.
    QString left;
    qsizetype i = 0;
    OpenMarkup markup = openMarkup;
    while (i < rest.size()) {
        if (markup.isOpen()) {
            i = markup.pass(rest, i);
            if (i < 0)
                return false;
            continue;
        }
        if (const qsizetype opener = markup.open(rest, i, false)) {
            i += opener;
            continue;
        }
        const QChar c = rest.at(i++);
        if (!c.isSpace() && c.unicode() >= 32)
            left += c;
        if (left.size() > 8)
            return false;
    }
    return left.isEmpty() || left == QLatin1String("</plist>");
}

namespace {

// Where the root's opening tag ends on a line (past its ">"), when the line's markup, read from
// *pos on, reaches it: the declarations, instructions and comments before it and the <plist>
// element's opening tag are passed over. *state carries what is still open at the end of a
// line. Returns 1 for "<dict>", 2 for "<dict/>", -1 for another element (no root dictionary),
// 0 when the line ends first.
int findRoot(const QString& line, qsizetype* pos, OpenMarkup* state)
{
    qsizetype i = *pos;
    const qsizetype n = line.size();
    while (i < n) {
        if (state->isOpen()) {
            i = state->pass(line, i);
            if (i < 0) {
                *pos = n;
                return 0;
            }
            continue;
        }
        const QChar c = line.at(i);
        if (c != u'<') {
            ++i;
            continue;
        }
        const QStringView rest = QStringView(line).mid(i);
        if (const qsizetype opener = state->open(line, i, true)) {
            i += opener;
        } else if (rest.startsWith(QLatin1String("<plist")) && rest.size() > 6
                   && (rest.at(6) == u'>' || rest.at(6).isSpace())) {
            state->openTag(); // its attributes, up to its ">"
            i += 6;
        } else if (rest.startsWith(QLatin1String("<dict>"))) {
            *pos = i + 6;
            return 1;
        } else if (rest.startsWith(QLatin1String("<dict/>"))) {
            *pos = i + 7;
            return 2;
        } else {
            *pos = i;
            return -1;
        }
    }
    *pos = n;
    return 0;
}

} // namespace

bool readToRoot(PlistInputStream& stream, QStringList* headers, bool* emptyRoot)
{
    *emptyRoot = false;
    OpenMarkup state;
    qsizetype lines = 0;
    while (!stream.EOF_()) {
        if (++lines > PlistInputStream::MaxHeaderLines) {
            stream.failure = QStringLiteral("more lines before the root than the limit");
            return false;
        }
        const QString line = stream.ReadLine();
        qsizetype pos = 0;
        const int found = findRoot(line, &pos, &state);
        if (found < 0) {
            headers->append(line);
            return false;
        }
        if (found == 0) {
            headers->append(line);
            continue;
        }
        QString head = line.left(pos);
        if (found == 2) {
            head.chop(2);
            head += u'>';
            *emptyRoot = true;
        }
        headers->append(head);
        const QString rest = line.mid(pos);
        if (!rest.trimmed().isEmpty())
            stream.pushBack(rest);
        return true;
    }
    return false;
}
