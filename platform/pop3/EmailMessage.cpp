#include "pop3/EmailMessage.h"

#include <QList>
#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>
#include <optional>

namespace {

constexpr int kMaxMultipartDepth = 4;

QByteArray lineEndOf(const QByteArray& text)
{
    if (text.contains("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (text.contains('\n'))
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r");
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArrayView trimmedView(QByteArrayView v)
{
    while (!v.isEmpty() && isSpace(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isSpace(v.back()))
        v.chop(1);
    return v;
}

// Calls f(name, value) for each header of a block, in order, in one pass: folds joined (a line
// break followed by a blank or a tab becomes, together with that blank or tab, one blank), the
// name trimmed, leading blanks and tabs of the value removed. Lines without a name before a
// colon are passed over. f returns false to stop.
template <typename F>
void forEachHeader(const QByteArray& block, F&& f)
{
    const char separator = block.contains('\n') ? '\n' : '\r';
    const char* data = block.constData();
    const qsizetype size = block.size();
    // The line that starts at `from`: where its separator stands (or the end of the block),
    // and where its text ends (before the CR of a CR LF).
    struct Line {
        qsizetype end;
        qsizetype textEnd;
    };
    auto lineFrom = [&](qsizetype from) {
        Line l{block.indexOf(separator, from), 0};
        if (l.end < 0)
            l.end = size;
        l.textEnd = l.end;
        if (l.textEnd > from && separator == '\n' && data[l.textEnd - 1] == '\r')
            --l.textEnd;
        return l;
    };
    QByteArray joined;   // only used for a folded header
    qsizetype pos = 0;
    while (pos < size) {
        // One logical header: a line and the continuation lines after it.
        const Line first = lineFrom(pos);
        QByteArrayView line(data + pos, first.textEnd - pos);
        bool folded = false;
        qsizetype next = first.end + 1;
        while (next < size && isBlank(data[next])) {
            const Line cont = lineFrom(next);
            if (!folded) {
                joined = line.toByteArray();
                folded = true;
            }
            joined += ' ';
            joined.append(data + next + 1, cont.textEnd - next - 1);
            next = cont.end + 1;
        }
        if (folded)
            line = joined;
        pos = next;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = trimmedView(line.first(colon));
        qsizetype i = colon + 1;
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (!f(name, line.sliced(i)))
            return;
    }
}

// A parameter of a Content-Type value, such as boundary="abc".
QByteArray parameter(const QByteArray& value, const QByteArray& name)
{
    const QList<QByteArray> parts = value.split(';');
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        const qsizetype eq = p.indexOf('=');
        if (eq < 0 || p.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray v = p.mid(eq + 1).trimmed();
        if (v.size() >= 2 && v.startsWith('"')) {
            const qsizetype close = v.indexOf('"', 1);
            v = close > 0 ? v.mid(1, close - 1) : v.mid(1);
        }
        return v;
    }
    return {};
}

QByteArray mediaType(const QByteArray& contentType)
{
    return contentType.split(';').first().trimmed().toLower();
}

// A plain-text part as found: its body, still transfer-encoded, and the two headers that say how
// to read it.
struct PlainPart {
    QByteArray body;
    QByteArray contentType;
    QByteArray transferEncoding;
};

// The plain-text part of an entity (header block and body). Rule: no Content-Type or text/plain:
// the whole body; multipart with a boundary: the first text/plain part found depth first, up to
// its closing boundary line or the end of the text; anything else: none.
std::optional<PlainPart> plainPart(const QByteArray& contentType, const QByteArray& transferEncoding,
                                   const QByteArray& body, bool defaultPlain, int depth)
{
    const QByteArray type = mediaType(contentType);
    if (type.isEmpty()) {
        if (!defaultPlain)
            return std::nullopt;
        return PlainPart{body, contentType, transferEncoding};
    }
    if (type == "text/plain")
        return PlainPart{body, contentType, transferEncoding};
    if (!type.startsWith("multipart/") || depth >= kMaxMultipartDepth)
        return std::nullopt;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    const bool partsDefaultPlain = type != "multipart/digest";

    // Split the body at its delimiter lines; part k runs from after delimiter line k up to the
    // line end before the next delimiter line.
    QList<QByteArray> parts;
    qsizetype pos = 0;
    qsizetype partStart = -1;
    while (pos <= body.size()) {
        qsizetype eol = body.indexOf('\n', pos);
        const qsizetype next = eol < 0 ? body.size() + 1 : eol + 1;
        QByteArray line = body.mid(pos, (eol < 0 ? body.size() : eol) - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith(delimiter)) {
            if (partStart >= 0) {
                qsizetype end = pos;
                if (end > partStart && body[end - 1] == '\n')
                    --end;
                if (end > partStart && body[end - 1] == '\r')
                    --end;
                parts.append(body.mid(partStart, end - partStart));
            }
            if (line.mid(delimiter.size()).startsWith("--")) {
                partStart = -1;
                break;
            }
            partStart = next;
        }
        if (eol < 0)
            break;
        pos = next;
    }
    if (partStart >= 0 && partStart <= body.size())
        parts.append(body.mid(partStart));

    for (const QByteArray& part : parts) {
        qsizetype bodyStart = -1;
        QByteArray partHeader;
        // A part that begins with an empty line has no headers.
        if (part.startsWith("\r\n") || part.startsWith('\n'))
            bodyStart = part.startsWith("\r\n") ? 2 : 1;
        else
            partHeader = EmailMessage::headerBlockOf(part, &bodyStart);
        const QByteArray partBody = bodyStart < 0 ? QByteArray() : part.mid(bodyStart);
        const QByteArray partType = EmailMessage::headerValue(partHeader, "content-type");
        const QByteArray partEncoding = EmailMessage::headerValue(partHeader, "content-transfer-encoding");
        if (auto found = plainPart(partType, partEncoding, partBody, partsDefaultPlain, depth + 1))
            return found;
    }
    return std::nullopt;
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

// The text of a plain-text part. An 8-bit body (no transfer encoding, or 7bit, 8bit, binary) is
// read in the charset its Content-Type names. A body declared US-ASCII or UTF-8, or without a
// charset, is read as UTF-8 when valid, else as Latin-1: mail that says US-ASCII often holds
// UTF-8, and UTF-8 that is not valid is most often Latin-1. A quoted-printable or Base64 body
// is shown as it was sent, not decoded.
QString partText(const PlainPart& part)
{
    const QByteArray encoding = part.transferEncoding.trimmed().toLower();
    const bool eightBit = encoding.isEmpty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary";
    const QString charset = QString::fromLatin1(parameter(part.contentType, "charset")).trimmed().toLower();
    if (!eightBit || charset.isEmpty() || charset == u"us-ascii" || charset == u"ascii" || charset == u"utf-8"
        || charset == u"utf8")
        return EmailMessage::bytesToText(part.body);
    return EmailMessage::bytesToText(part.body, charset);
}

} // namespace

QByteArray EmailMessage::headerBlockOf(const QByteArray& text, qsizetype* bodyStart)
{
    const QByteArray eol = lineEndOf(text);
    const QByteArray blank = eol + eol;
    qsizetype at;
    if (text.startsWith(eol)) {
        // An empty first line: no header block at all.
        if (bodyStart)
            *bodyStart = eol.size();
        return QByteArray("");
    }
    at = text.indexOf(blank);
    if (at < 0) {
        if (bodyStart)
            *bodyStart = -1;
        QByteArray all = text;
        if (all.endsWith(eol))
            all.chop(eol.size());
        return all;
    }
    if (bodyStart)
        *bodyStart = at + blank.size();
    return text.left(at);
}

QByteArray EmailMessage::headerValue(const QByteArray& headerBlock, const QByteArray& name)
{
    QByteArray found;
    forEachHeader(headerBlock, [&](QByteArrayView n, QByteArrayView value) {
        if (n.compare(name, Qt::CaseInsensitive) != 0)
            return true;
        found = value.toByteArray();
        return false;
    });
    return found;
}

QString EmailMessage::bytesToText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QString EmailMessage::bytesToText(const QByteArray& bytes, const QString& charset)
{
    if (plausibleCharsetName(charset)) {
        if (auto text = decodeWithQt(bytes, charset))
            return *text;
        if (auto text = decodeWithIconv(bytes, charset))
            return *text;
    }
    return bytesToText(bytes);
}

EmailMessage EmailMessage::fromText(const QByteArray& text, bool withBody, bool withHeaderValues)
{
    EmailMessage m;
    qsizetype bodyStart = -1;
    m.Headers.Source = headerBlockOf(text, &bodyStart);
    m.readParts(text, bodyStart, withHeaderValues, withBody);
    return m;
}

EmailMessage EmailMessage::fromText(const QByteArray& text, qsizetype headerSize, qsizetype bodyStart,
                                    bool withHeaderValues, bool withBody)
{
    EmailMessage m;
    m.Headers.Source = text.left(headerSize);
    m.readParts(text, bodyStart, withHeaderValues, withBody);
    return m;
}

void EmailMessage::readParts(const QByteArray& text, qsizetype bodyStart, bool withHeaderValues, bool withBody)
{
    if (!withHeaderValues && !withBody)
        return;
    // One pass over the header block for the values a message needs.
    QByteArray from, subject, contentType, transferEncoding;
    bool haveFrom = !withHeaderValues, haveSubject = !withHeaderValues, haveType = false, haveEncoding = false;
    forEachHeader(Headers.Source, [&](QByteArrayView name, QByteArrayView value) {
        if (!haveFrom && name.compare("from", Qt::CaseInsensitive) == 0) {
            from = value.toByteArray();
            haveFrom = true;
        } else if (!haveSubject && name.compare("subject", Qt::CaseInsensitive) == 0) {
            subject = value.toByteArray();
            haveSubject = true;
        } else if (withBody && !haveType && name.compare("content-type", Qt::CaseInsensitive) == 0) {
            contentType = value.toByteArray();
            haveType = true;
        } else if (withBody && !haveEncoding && name.compare("content-transfer-encoding", Qt::CaseInsensitive) == 0) {
            transferEncoding = value.toByteArray();
            haveEncoding = true;
        }
        return !(haveFrom && haveSubject && (!withBody || (haveType && haveEncoding)));
    });
    if (withHeaderValues) {
        FromAddress = bytesToText(from);
        Subject = bytesToText(subject);
    }
    if (withBody) {
        const QByteArray body = bodyStart < 0 ? QByteArray() : text.mid(bodyStart);
        if (const auto part = plainPart(contentType, transferEncoding, body, true, 0))
            BodyPlainText = partText(*part);
    }
}
