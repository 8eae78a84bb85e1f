#pragma once
// The text streams that the property-list reader and writer work on: a line reader over the
// bytes of a whole file and a line writer that collects the bytes of a whole file, so that the
// document can write a file in one piece and put it in place atomically.
#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads UTF-8 text one line at a time. A line ends at LF, CR LF or a lone CR; the line end is
// not part of the line.
class PlistInputStream {
public:
    explicit PlistInputStream(QByteArray data);

    bool EOF_() const { return pos_ >= data_.size(); }
    QString ReadLine();

    // Where the reader keeps the fields of the line it is working on, so that a nested node
    // goes on with the rest of its parent's line.
    struct Field {
        QString text;
        bool last = false; // no further field follows on the same line
    };
    QList<Field> fields;
    qsizetype fieldPos = 0;
    // How many lines have been cut into fields so far: tells whether a field stands on the
    // same line as an earlier one, also after a nested node has taken fields of that line.
    qsizetype linesCut = 0;
    // True while the reader is inside a comment that has not ended yet.
    bool inComment = false;

private:
    QByteArray data_;
    qsizetype pos_ = 0;
};

// Reads the lines before the root's content, up to its opening "<dict>", appending them to
// *headers; an empty root written as one element, "<dict/>", is kept as "<dict>" (a line a save
// can follow with the root's keys) and sets *emptyRoot. False when no root line comes.
bool readToRoot(PlistInputStream& stream, QStringList* headers, bool* emptyRoot);

// Collects lines; each line is ended by LF.
class PlistOutputStream {
public:
    void WriteLine(const QString& line)
    {
        data_ += line.toUtf8();
        data_ += '\n';
    }
    const QByteArray& data() const { return data_; }

private:
    QByteArray data_;
};
