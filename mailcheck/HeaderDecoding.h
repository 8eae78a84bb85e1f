#pragma once
// Turning raw header values of a message into the short texts the user sees: encoded words
// (RFC 2047) decoded, and a display name picked out of an address. Both take and return text,
// keep nothing between calls and never fail.
#include <QByteArray>
#include <QString>

// Decodes every encoded word "=?charset?Q|B?text?=" in one unfolded header value.
// Behaviour kept on purpose (callers and users rely on it):
// - one blank directly before a decoded word is removed (this joins adjacent encoded words and
//   also eats the blank after plain text such as "Re: ");
// - a stray "=?" before a real encoded word swallows the text up to that word's encoding letter
//   (the swallowed text becomes an unknown charset name, and is lost);
// - text after the last encoded word is kept as it stands.
// Decoded bytes are converted from their charset by EmailMessage::bytesToText (Qt's decoders,
// then iconv); bytes of a charset nobody knows are read as UTF-8 when valid, else as Latin-1.
// Finally every control character (CR, LF, NUL, tab, ...) and line or paragraph separator
// becomes a blank, so that a header can never put extra lines into a notification or a menu
// title.
// Runs in time linear in the length of the value, whatever the value holds.
QString DecodeEmailHeader(const QString& header);

// A display name for an address such as "Name <user@host>": the text before the first "<"
// (trimmed); else the text between the first ">" and the next ">" or the end (trimmed); else the
// text with its first "<" and then its first ">" removed (not trimmed).
QString GetName(const QString& from);

namespace headerdecoding {

// Every control character and line or paragraph separator of the text replaced by one blank.
QString BlankControlCharacters(const QString& text);

// The bytes of an encoded word's text: B is Base64 (characters outside the alphabet skipped),
// Q is quoted-printable after every "_" became a blank. Letters in either case.
QByteArray DecodeWordBytes(QChar encoding, const QString& encodedText);

} // namespace headerdecoding
