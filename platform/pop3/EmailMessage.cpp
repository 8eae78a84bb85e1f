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

// The plain-text part of an entity (header block and body). Rule: no Content-Type or text/plain:
// the whole body; multipart with a boundary: the first text/plain part found depth first, up to
// its closing boundary line or the end of the text; anything else: none.
std::optional<QByteArray> plainPart(const QByteArray& contentType, const QByteArray& body, bool defaultPlain,
                                    int depth)
{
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
        const QByteArray partType = EmailMessage::headerValue(partHeader, "content-type");
        if (auto found = plainPart(partType, partBody, partsDefaultPlain, depth + 1))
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

EmailMessage EmailMessage::fromText(const QByteArray& text, bool withBody)
{
    EmailMessage m;
    qsizetype bodyStart = -1;
    m.Headers.Source = headerBlockOf(text, &bodyStart);
    // One pass over the header block for the three values a message needs.
    QByteArray from, subject, contentType;
    bool haveFrom = false, haveSubject = false, haveType = false;
    forEachHeader(m.Headers.Source, [&](QByteArrayView name, QByteArrayView value) {
        if (!haveFrom && name.compare("from", Qt::CaseInsensitive) == 0) {
            from = value.toByteArray();
            haveFrom = true;
        } else if (!haveSubject && name.compare("subject", Qt::CaseInsensitive) == 0) {
            subject = value.toByteArray();
            haveSubject = true;
        } else if (!haveType && name.compare("content-type", Qt::CaseInsensitive) == 0) {
            contentType = value.toByteArray();
            haveType = true;
        }
        return !(haveFrom && haveSubject && (haveType || !withBody));
    });
    m.FromAddress = bytesToText(from);
    m.Subject = bytesToText(subject);
    if (withBody) {
        const QByteArray body = bodyStart < 0 ? QByteArray() : text.mid(bodyStart);
        m.BodyPlainText = bytesToText(plainPart(contentType, body, true, 0).value_or(QByteArray()));
    }
    return m;
}
