#pragma once
// The text streams that the property-list reader and writer work on: a line reader over the
// bytes of a whole file and a line writer that collects the bytes of a whole file, so that the
// document can write a file in one piece and put it in place atomically.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

// Appends text to out with the characters that have a meaning in markup ("&", "<" and ">")
// written as their entities; with lineBreaksAsReferences also LF and CR, as "&#10;" and "&#13;",
// so that the text stays on one line and comes back exactly.
void appendEscaped(QString& out, QStringView text, bool lineBreaksAsReferences = false);

// Markup that the reader passes over as a whole: a comment ("<!--" to "-->"), a processing
// instruction ("<?" to "?>") and, where allowed, a declaration such as the DOCTYPE ("<!" to its
// ">", its quoted literals and its internal subset "[...]", with the comments, instructions and
// literals in it, passed over whole). A "<!--" inside an instruction, a literal or another
// comment starts nothing, as for any XML reader. What is open carries over from one piece of
// text to the next (a comment may go on over several lines).
class OpenMarkup {
public:
    enum Kind { None, Comment, Instruction, Declaration };

    // Opens the markup that begins at text[at], if any; its length (what to pass over) or 0.
    // Declarations are taken only when declarations is true (before the root).
    qsizetype open(QStringView text, qsizetype at, bool declarations);
    // Opens an element's tag, passed over like a declaration up to its ">" (quoted attribute
    // values included).
    void openTag();
    // Passes over the open markup from text[at]: where it ends (past its closing text), or -1
    // when the text ends first (it stays open). Each character is looked at once.
    qsizetype pass(QStringView text, qsizetype at);
    bool isOpen() const { return kind_ != None; }
    Kind kind() const { return kind_; }

private:
    Kind kind_ = None;
    // Inside a declaration: the quote of an open literal, the internal subset, and a comment
    // or instruction open within that subset.
    char16_t quote_ = 0;
    bool subset_ = false;
    Kind inner_ = None;
};

// Reads property-list text one line at a time. A line ends at LF, CR LF or a lone CR; the line
// end is not part of the line.
//
// The bytes are decoded once, as a whole: a byte-order mark or the XML declaration's encoding
// (UTF-8, UTF-16, UTF-32, ISO-8859-1, or by name a single-byte encoding that keeps ASCII, such as
// windows-1252; UTF-8 when none is named) decides. When the declaration
// names another encoding than UTF-8, the text read says UTF-8 instead, since that is what a save
// writes. CDATA sections become escaped text, so the reader sees them as any other text.
class PlistInputStream {
public:
    explicit PlistInputStream(const QByteArray& data);

    bool EOF_() const { return pushedBack_.isNull() && pos_ >= text_.size(); }
    QString ReadLine();
    // Gives a line back: the next ReadLine returns it.
    void pushBack(const QString& line) { pushedBack_ = line; }

    // Empty when the bytes decoded; else why not (the encoding is unknown, or the bytes are not
    // text in it). Such a stream holds no text.
    const QString& decodeError() const { return decodeError_; }

    // Where the reader keeps the line it is cutting into fields, so that a nested node goes on
    // with the rest of its parent's line. Fields are cut one at a time, as they are asked for:
    // a file on one line is never held as a list of all its fields.
    struct Field {
        QString text;
        bool last = false; // no further field follows on the same line
    };
    QString line;             // the current line, its indentation and comments gone
    qsizetype fieldStart = 0; // where its next field begins
    bool lineHasMore = false; // a field of it is still to come
    // How many lines have been cut into fields so far: tells whether a field stands on the
    // same line as an earlier one, also after a nested node has taken fields of that line.
    qsizetype linesCut = 0;
    // A comment or processing instruction that has not ended yet on the lines read.
    OpenMarkup openMarkup;

    // What the reader found wrong with the text (a value without its closing tag, nesting past
    // the limit, too many elements); empty while all is well. A document whose text has a
    // failure does not load.
    QString failure;
    // Elements read so far, and how many the reader takes before it stops with a failure.
    qint64 elements = 0;
    static constexpr qint64 MaxElements = 200000;
    // Lines before the root's opening tag: a writer puts a few there (the declarations, a
    // comment); each is kept to be written back, so a file of nothing but short lines would
    // otherwise be held as millions of texts.
    static constexpr qsizetype MaxHeaderLines = 10000;
    // The longest text the reader takes, in characters: that of the largest file a document
    // reads (plist::MaxFileSize). Only CDATA sections, which grow when escaped, can reach it.
    static constexpr qsizetype MaxTextLength = 16 * 1024 * 1024;
    // Set when reading must stop at once: every further field is refused.
    bool stopped = false;

    // After the root's content: true when nothing but the closing "</plist>", white space and
    // comments is left (the fields of the current line included). Uses up the stream.
    bool onlyEndLeft();

private:
    QString text_;
    qsizetype pos_ = 0;
    QString pushedBack_;
    QString decodeError_;
};

// Reads the lines before the root's content, up to the root's opening "<dict>" tag, appending
// them to *headers. The root may open on a line of its own or after the declarations on one
// line; what follows its opening tag on that line is left in the stream for the root's content.
// An empty root written as one element, "<dict/>", is kept as "<dict>" (a tag a save can follow
// with the root's keys) and sets *emptyRoot. False when no root dictionary comes (the stream's
// failure says why when it is more header lines than PlistInputStream::MaxHeaderLines).
bool readToRoot(PlistInputStream& stream, QStringList* headers, bool* emptyRoot);

// Collects lines; each line is ended by LF. With a limit it holds at most that many bytes: a
// line that would pass it drops everything collected and every line after it (overflowed()).
class PlistOutputStream {
public:
    // The writer writes the line breaks inside values and keys as character references instead
    // of breaking the line (the text of a binary file, whose strings must come back exactly).
    bool lineBreaksAsReferences = false;

    PlistOutputStream() = default;
    explicit PlistOutputStream(qsizetype limit)
        : limit_(limit)
    {
    }
    void WriteLine(const QString& line)
    {
        if (overflowed_)
            return;
        const QByteArray bytes = line.toUtf8();
        if (limit_ >= 0 && data_.size() + bytes.size() + 1 > limit_) {
            overflowed_ = true;
            data_ = QByteArray();
            return;
        }
        data_ += bytes;
        data_ += '\n';
    }
    const QByteArray& data() const { return data_; }
    bool overflowed() const { return overflowed_; }

private:
    QByteArray data_;
    qsizetype limit_ = -1;
    bool overflowed_ = false;
};
