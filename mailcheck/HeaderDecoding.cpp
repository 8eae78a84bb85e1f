#include "mailcheck/HeaderDecoding.h"

#include "pop3/EmailMessage.h"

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
        result += EmailMessage::bytesToText(bytes, charset);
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
