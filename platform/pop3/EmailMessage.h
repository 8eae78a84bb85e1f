#pragma once
// One message as a TOP reply delivers it: the header block, the From and Subject values and the
// plain-text part of the body, nothing transfer-decoded (an 8-bit body is read in its charset).
#include <QByteArray>
#include <QString>

class EmailMessage {
public:
    struct HeaderBlock {
        // The message text before its first empty line, without that line and without the line
        // end of the last header line.
        QByteArray Source;
    };

    QString FromAddress;     // From value: folds joined, leading blanks removed, nothing decoded
    QString Subject;         // Subject value, the same way
    QString BodyPlainText;   // the plain-text part of the body as far as the text holds it, as text
    HeaderBlock Headers;

    // Fills a message from its text (the reply without status line and final ".", unstuffed).
    // Without the body, BodyPlainText stays empty and the body is not looked at; without header
    // values, From and Subject stay empty (and without both, the headers are not looked at).
    static EmailMessage fromText(const QByteArray& text, bool withBody = true, bool withHeaderValues = true);
    // The same for a text whose header block is its first headerSize bytes and whose body
    // starts at bodyStart (-1: none), as found while its lines came.
    static EmailMessage fromText(const QByteArray& text, qsizetype headerSize, qsizetype bodyStart,
                                 bool withHeaderValues, bool withBody);

    // The header block of a text, by the rule above: the line end is CR LF when the text holds
    // one, else LF, else CR; a text without an empty line is all header block (less a final
    // line end) and has no body. Also gives where the body starts (-1 for none).
    static QByteArray headerBlockOf(const QByteArray& text, qsizetype* bodyStart = nullptr);

    // The value of the first header of that name (letter case ignored), unfolded, leading
    // blanks removed; empty when there is none.
    static QByteArray headerValue(const QByteArray& headerBlock, const QByteArray& name);

    // Bytes from a mail as text: UTF-8 when valid, else Latin-1.
    static QString bytesToText(const QByteArray& bytes);
    // Bytes as text in the named internet charset (letter case ignored; Qt's decoders, then
    // iconv); bytes invalid in a known charset become U+FFFD. A charset nobody knows, or a name
    // no charset could have, reads the bytes as above.
    static QString bytesToText(const QByteArray& bytes, const QString& charset);

private:
    // From, Subject and the body, read from the header block and the text's body.
    void readParts(const QByteArray& text, qsizetype bodyStart, bool withHeaderValues, bool withBody);
};
