#include "mailcheck/HeaderDecoding.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>
#include <optional>

namespace headerdecoding {

namespace {

// The position of the first "?" at or after `from` that is followed by Q or B (either case) and
// another "?", or -1.
qsizetype findEncodingMark(const QString& text, qsizetype from)
{
    const qsizetype n = text.size();
    for (qsizetype i = text.indexOf(u'?', from); i >= 0 && i + 2 < n; i = text.indexOf(u'?', i + 1)) {
        const QChar letter = text.at(i + 1);
        if ((letter == u'Q' || letter == u'q' || letter == u'B' || letter == u'b') && text.at(i + 2) == u'?')
            return i;
    }
    return -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '=' && i + 2 < in.size()) {
            const int high = hexValue(in.at(i + 1));
            const int low = hexValue(in.at(i + 2));
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

// A charset name that may be handed to the system's converters: short, and only letters,
// digits and the punctuation that real charset names use (no "/", which iconv reads as options).
bool plausibleCharsetName(const QString& name)
{
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                        || u == '-' || u == '_' || u == '.' || u == ':' || u == '+';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> decodeWithQt(const QByteArray& bytes, const QString& charset)
{
    const auto encoding = QStringConverter::encodingForName(charset.toLatin1().constData());
    if (!encoding || *encoding == QStringConverter::System)
        return std::nullopt;
    QStringDecoder decoder(*encoding);
    return QString(decoder.decode(bytes));
}

std::optional<QString> decodeWithIconv(const QByteArray& bytes, const QString& charset)
{
    iconv_t cd = iconv_open("UTF-8", charset.toLatin1().constData());
    if (cd == iconv_t(-1))
        return std::nullopt;

    static const char replacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8
    QByteArray out;
    char buffer[1024];
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    while (true) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = inLeft > 0 ? iconv(cd, &in, &inLeft, &outPtr, &outLeft)
                                     : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        const int error = errno;
        out.append(buffer, outPtr - buffer);
        if (rc != size_t(-1)) {
            if (inLeft == 0 && outPtr == buffer)
                break; // everything converted and the shift state flushed
            continue;
        }
        if (error == E2BIG)
            continue;
        // An invalid or incomplete sequence: show one replacement character for the byte and go on.
        out.append(replacement);
        if (error == EILSEQ && inLeft > 0) {
            ++in;
            --inLeft;
        } else {
            inLeft = 0; // EINVAL: the input ends inside a sequence
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return QString::fromUtf8(out);
}

QString decodeUnknown(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

} // namespace

QString BlankControlCharacters(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = u' ';
    }
    return out;
}

QByteArray DecodeWordBytes(QChar encoding, const QString& encodedText)
{
    if (encoding == u'B' || encoding == u'b')
        return QByteArray::fromBase64(encodedText.toUtf8());
    QString text = encodedText;
    text.replace(u'_', u' ');
    return decodeQuotedPrintable(text.toUtf8());
}

QString BytesToText(const QByteArray& bytes, const QString& charset)
{
    if (plausibleCharsetName(charset)) {
        if (auto text = decodeWithQt(bytes, charset))
            return *text;
        if (auto text = decodeWithIconv(bytes, charset))
            return *text;
    }
    return decodeUnknown(bytes);
}

} // namespace headerdecoding

QString DecodeEmailHeader(const QString& header)
{
    using namespace headerdecoding;
    if (!header.contains(QLatin1String("=?")))
        return BlankControlCharacters(header);

    // The search is that of "(.*)=\?(.+)\?(Q|B)\?(.+)\?=" with lazy quantifiers, ignoring case.
    // A lazy match from position p is: the first "=?" at or after p; then the first "?Q?" or
    // "?B?" that leaves at least one character of charset name; then the first "?=" that leaves
    // at least one character of encoded text. When any of the three is missing no match exists
    // anywhere after p, since a later start could only pick from fewer candidates. Each scan
    // moves forward only, so the whole decoding is linear in the length of the value.
    QString result;
    qsizetype position = 0;
    while (true) {
        const qsizetype open = header.indexOf(QLatin1String("=?"), position);
        if (open < 0)
            break;
        const qsizetype mark = findEncodingMark(header, open + 3);
        if (mark < 0)
            break;
        const qsizetype close = header.indexOf(QLatin1String("?="), mark + 4);
        if (close < 0)
            break;

        result += QStringView(header).mid(position, open - position);
        const QString charset = header.mid(open + 2, mark - open - 2);
        const QByteArray bytes = DecodeWordBytes(header.at(mark + 1), header.mid(mark + 3, close - mark - 3));
        if (result.endsWith(u' '))
            result.chop(1);
        result += BytesToText(bytes, charset);
        position = close + 2;
    }
    result += QStringView(header).mid(position);
    return BlankControlCharacters(result);
}

QString GetName(const QString& from)
{
    const qsizetype lt = from.indexOf(u'<');
    const QString before = (lt < 0 ? from : from.left(lt)).trimmed();
    if (!before.isEmpty())
        return before;

    const qsizetype gt = from.indexOf(u'>');
    if (gt >= 0) {
        const qsizetype next = from.indexOf(u'>', gt + 1);
        const QString between = (next < 0 ? from.mid(gt + 1) : from.mid(gt + 1, next - gt - 1)).trimmed();
        if (!between.isEmpty())
            return between;
    }

    QString rest = from;
    if (lt >= 0)
        rest.remove(lt, 1);
    const qsizetype gtAfter = rest.indexOf(u'>');
    if (gtAfter >= 0)
        rest.remove(gtAfter, 1);
    return rest;
}
