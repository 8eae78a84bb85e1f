// The property-list reader: line by line, without a general XML parser. Each line loses its
// leading control characters (the indentation), comments are dropped, and the line is cut into
// fields where one tag directly follows another ("><"). A small state machine per node then
// takes the fields in order; a nested dictionary or array is read by its own node from the same
// stream of fields, so it may begin and end anywhere on a line.
//
// The reader never stops at a fault of the text; it notes the first one in the stream's
// failure (a value without its closing tag, nesting past the limit, more elements than the
// limit, the text ending inside a container), so that the document can refuse a file that it
// would otherwise hold only in part.
#include "prefstore/PlistStreams.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"

namespace {

const QString kDict = QStringLiteral("dict");
const QString kArray = QStringLiteral("array");

// Drops every comment and processing instruction from the line; one that does not end on it
// goes on over the next lines. A "<!--" inside an instruction starts no comment, nor a "<?"
// inside a comment an instruction. Returns true when the line held any.
bool dropMarkup(QString& line, OpenMarkup& markup)
{
    if (!markup.isOpen() && !line.contains(QLatin1String("<!--")) && !line.contains(QLatin1String("<?")))
        return false;
    bool had = false;
    QString out;
    qsizetype pos = 0;
    while (pos < line.size()) {
        if (markup.isOpen()) {
            had = true;
            pos = markup.pass(line, pos);
            if (pos < 0)
                break;
            continue;
        }
        const qsizetype start = line.indexOf(u'<', pos);
        if (start < 0) {
            out += QStringView(line).mid(pos);
            break;
        }
        out += QStringView(line).mid(pos, start - pos);
        if (const qsizetype opener = markup.open(line, start, false)) {
            pos = start + opener;
            had = true;
        } else {
            out += u'<';
            pos = start + 1;
        }
    }
    line = out;
    return had;
}

QString leftTrimmed(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i);
}

// The next field of the stream, reading lines as needed; false at the end of the stream.
bool nextField(PlistInputStream& stream, PlistInputStream::Field* field)
{
    if (stream.stopped)
        return false;
    while (!stream.lineHasMore) {
        if (stream.EOF_())
            return false;
        QString line = stream.ReadLine();
        // Leading characters below code 32 go (the indentation of the writer's layout).
        qsizetype i = 0;
        while (i < line.size() && line.at(i).unicode() < 32)
            ++i;
        if (i > 0)
            line.remove(0, i);
        if (dropMarkup(line, stream.openMarkup) && line.trimmed().isEmpty())
            continue; // a line of nothing but comments is no line at all
        stream.line = std::move(line);
        stream.fieldStart = 0;
        stream.lineHasMore = true;
        ++stream.linesCut;
    }
    const qsizetype start = stream.fieldStart;
    const qsizetype cut = stream.line.indexOf(QLatin1String("><"), start);
    if (cut < 0) {
        field->text = stream.line.mid(start);
        field->last = true;
        stream.lineHasMore = false;
    } else {
        field->text = stream.line.mid(start, cut + 1 - start);
        field->last = false;
        stream.fieldStart = cut + 1;
    }
    return true;
}

// The element names every file uses, held once: each element read keeps its type name, and a
// file may hold hundreds of thousands of them.
QString shared(const QString& name)
{
    static const QString known[] = {
        QStringLiteral("dict"), QStringLiteral("array"), QStringLiteral("string"), QStringLiteral("integer"),
        QStringLiteral("real"), QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("data"),
        QStringLiteral("date"), QStringLiteral("key"),
    };
    for (const QString& k : known)
        if (k == name)
            return k;
    return name;
}

struct Tag {
    QString name;      // element name without attributes, e.g. "string"
    bool selfClosing = false;
    QString rest;      // the text after the tag's ">"
};

// Reads the tag at the start of a field ("<name attr=...>rest"); false when the field holds
// no opening tag of an element (text, a closing tag, a declaration).
bool openingTag(const QString& field, Tag* tag)
{
    if (!field.startsWith(u'<'))
        return false;
    const qsizetype close = field.indexOf(u'>');
    if (close < 0)
        return false;
    QString inner = field.mid(1, close - 1);
    if (inner.isEmpty() || inner.startsWith(u'/') || inner.startsWith(u'?') || inner.startsWith(u'!'))
        return false;
    tag->selfClosing = inner.endsWith(u'/');
    if (tag->selfClosing)
        inner.chop(1);
    qsizetype end = 0;
    while (end < inner.size() && !inner.at(end).isSpace())
        ++end;
    tag->name = shared(inner.left(end));
    tag->rest = field.mid(close + 1);
    return !tag->name.isEmpty();
}

} // namespace

QString plistDict::StripAll(const QString& line) const
{
    qsizetype i = 0;
    while (i < line.size() && line.at(i).unicode() < 32)
        ++i;
    return line.mid(i);
}

void plistDict::Load(PlistInputStream* stream, const QString& nodeName, bool array, plistDict* parentNode,
                     plist* owner, bool read)
{
    values.clear();
    types.clear();
    name = nodeName;
    parent = parentNode;
    rootClass = owner;
    indexOf = -1;
    isArray = array;
    if (!read || !stream)
        return;
    int depth = 0;
    for (const plistDict* p = parentNode; p && depth < MaxReadDepth; p = p->parent)
        ++depth;
    if (!readContent(*stream, depth) && stream->failure.isEmpty())
        stream->failure = QStringLiteral("the text ends inside ") + (array ? QStringLiteral("an array") : QStringLiteral("a dictionary"));
}

namespace {

void noteFailure(PlistInputStream& stream, const QString& what)
{
    if (stream.failure.isEmpty())
        stream.failure = what;
}

// Counts one element read; false (and reading stops) past the limit.
bool countElement(PlistInputStream& stream)
{
    if (++stream.elements <= PlistInputStream::MaxElements)
        return true;
    noteFailure(stream, QStringLiteral("more elements than the limit"));
    stream.stopped = true;
    return false;
}

} // namespace

bool plistDict::readContent(PlistInputStream& stream, int depth)
{
    const QString closing = isArray ? QStringLiteral("</array>") : QStringLiteral("</dict>");
    QString currentKey;
    QString lineKey;      // in an array: a key given on the current line, for its other fields
    bool hasLineKey = false;
    qsizetype lineKeyLine = 0; // the line that key was given on
    bool inValue = false; // a value (or key) has begun and its closing tag has not come yet
    QString pendingTag;
    QString pending;

    // The key the next element goes under.
    auto elementKey = [&]() -> QString {
        if (!isArray)
            return currentKey;
        // Only on the key's own line: a nested container may have read on over further lines.
        if (hasLineKey && lineKeyLine == stream.linesCut)
            return lineKey;
        hasLineKey = false;
        indexOf += 1;
        return QString::number(indexOf);
    };
    // A key read again replaces what it held: the last entry under a key wins. What the
    // earlier entries left is cleared away once the node is read (settleRepeatedKeys): doing it
    // at each repetition would take time in proportion to the node's size every time.
    QSet<QString> repeated;
    struct Settle {
        plistDict* node;
        const QSet<QString>& keys;
        ~Settle() { node->settleRepeatedKeys(keys); }
    } settle{this, repeated};
    auto claim = [&](const QString& key, const QString& typeName) {
        if (types.contains(key)) {
            repeated.insert(key);
        }
        types.insert(key, typeName);
    };
    QString valueKey; // the key the pending value goes under
    auto finishValue = [&]() {
        inValue = false;
        if (pendingTag == QLatin1String("key")) {
            const QString key = CodeToBrackets(pending);
            if (isArray) {
                lineKey = key;
                hasLineKey = true;
                lineKeyLine = stream.linesCut;
            } else {
                currentKey = key;
            }
        } else {
            values.insert(valueKey, CodeToBrackets(pending));
        }
        pending.clear();
    };
    // Skips the content of a container nested beyond reason, up to its own closing tag.
    auto skipContainer = [&]() {
        int open = 1;
        PlistInputStream::Field f;
        while (open > 0 && nextField(stream, &f)) {
            const QString t = leftTrimmed(f.text).trimmed();
            Tag tag;
            if (t == QLatin1String("</dict>") || t == QLatin1String("</array>"))
                --open;
            else if (openingTag(t, &tag) && !tag.selfClosing && (tag.name == kDict || tag.name == kArray))
                ++open;
        }
    };

    PlistInputStream::Field field;
    while (nextField(stream, &field)) {
        const QString& text = field.text;
        if (inValue) {
            // A value that never closes must not swallow the rest of the file: the node's closing
            // line and a key line end it, unstored (its key keeps its type without a value).
            // Neither can stand in a valid value, whose "<" is escaped.
            const QString t = leftTrimmed(text);
            if (t.trimmed() == closing || t.startsWith(QLatin1String("<key>")) || t.startsWith(QLatin1String("<key/>"))) {
                inValue = false;
                pending.clear();
                noteFailure(stream, QStringLiteral("a value without its closing tag"));
            }
        }
        if (inValue) {
            const QString closeTag = QStringLiteral("</") + pendingTag + QStringLiteral(">");
            const qsizetype at = text.indexOf(closeTag);
            if (at >= 0) {
                pending += QStringView(text).left(at);
                finishValue();
            } else {
                pending += text;
                if (field.last && pendingTag != QLatin1String("data"))
                    pending += QChar(13);
            }
        } else {
            const QString t = leftTrimmed(text);
            Tag tag;
            if (t.trimmed() == closing) {
                return true;
            } else if (openingTag(t, &tag)) {
                if (!countElement(stream))
                    return false;
                if (tag.name == QLatin1String("key")) {
                    pendingTag = tag.name;
                    if (tag.selfClosing) {
                        pending.clear();
                        finishValue();
                    } else {
                        const qsizetype at = tag.rest.indexOf(QLatin1String("</key>"));
                        if (at >= 0) {
                            pending = tag.rest.left(at);
                            finishValue();
                        } else {
                            pending = tag.rest;
                            if (field.last)
                                pending += QChar(13);
                            inValue = true;
                        }
                    }
                } else if (tag.name == QLatin1String("true") || tag.name == QLatin1String("false")) {
                    const QString key = elementKey();
                    claim(key, QStringLiteral("boolean"));
                    values.insert(key, tag.name);
                } else if (tag.name == kDict || tag.name == kArray) {
                    const QString key = elementKey();
                    claim(key, tag.name);
                    auto node = listChild(key, tag.name == kArray);
                    if (!tag.selfClosing) {
                        if (depth + 1 >= MaxReadDepth) {
                            noteFailure(stream, QStringLiteral("nested deeper than the limit"));
                            skipContainer();
                        } else if (!node->readContent(stream, depth + 1)) {
                            return false;
                        }
                    }
                } else {
                    const QString key = elementKey();
                    claim(key, tag.name);
                    valueKey = key;
                    pendingTag = tag.name;
                    if (tag.selfClosing) {
                        pending.clear();
                        finishValue();
                    } else {
                        const qsizetype at = tag.rest.indexOf(QStringLiteral("</") + tag.name + QStringLiteral(">"));
                        if (at >= 0) {
                            pending = tag.rest.left(at);
                            finishValue();
                        } else {
                            pending = tag.rest;
                            if (field.last && tag.name != QLatin1String("data"))
                                pending += QChar(13);
                            inValue = true;
                        }
                    }
                }
            }
            // Anything else (text between elements, a closing tag of another element, a
            // declaration) is passed over.
        }
        if (field.last) {
            hasLineKey = false;
            lineKey.clear();
        }
    }
    return false;
}
