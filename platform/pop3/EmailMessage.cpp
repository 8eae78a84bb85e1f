#include "pop3/EmailMessage.h"

#include <QList>
#include <QStringDecoder>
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

// Header lines of a block, folds joined: a line break followed by a blank or a tab becomes,
// together with that blank or tab, one blank.
QList<QByteArray> unfoldedLines(const QByteArray& block)
{
    QList<QByteArray> out;
    const char separator = block.contains('\n') ? '\n' : '\r';
    for (QByteArray line : block.split(separator)) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!out.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t'))
            out.last() += ' ' + line.mid(1);
        else
            out.append(line);
    }
    return out;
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

// The plain-text part of an entity (header block and body). Rule: no Content-Type or text/plain:
// the whole body; multipart with a boundary: the first text/plain part found depth first, up to
// its closing boundary line or the end of the text; anything else: none.
std::optional<QByteArray> plainPart(const QByteArray& header, const QByteArray& body, bool defaultPlain,
                                    int depth)
{
    const QByteArray contentType = EmailMessage::headerValue(header, "content-type");
    const QByteArray type = mediaType(contentType);
    if (type.isEmpty())
        return defaultPlain ? std::optional<QByteArray>(body) : std::nullopt;
    if (type == "text/plain")
        return body;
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
        if (auto found = plainPart(partHeader, partBody, partsDefaultPlain, depth + 1))
            return found;
    }
    return std::nullopt;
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
    const QByteArray wanted = name.toLower();
    for (const QByteArray& line : unfoldedLines(headerBlock)) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().toLower() != wanted)
            continue;
        qsizetype i = colon + 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        return line.mid(i);
    }
    return {};
}

QString EmailMessage::bytesToText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

EmailMessage EmailMessage::fromText(const QByteArray& text)
{
    EmailMessage m;
    qsizetype bodyStart = -1;
    m.Headers.Source = headerBlockOf(text, &bodyStart);
    m.FromAddress = bytesToText(headerValue(m.Headers.Source, "from"));
    m.Subject = bytesToText(headerValue(m.Headers.Source, "subject"));
    const QByteArray body = bodyStart < 0 ? QByteArray() : text.mid(bodyStart);
    m.BodyPlainText = bytesToText(plainPart(m.Headers.Source, body, true, 0).value_or(QByteArray()));
    return m;
}
