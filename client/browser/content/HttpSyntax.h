#pragma once
#include <QByteArray>

// The shape of a header line the responder passes on (RFC 9110, 5.1 and
// 5.5). A name or value outside it could be read differently by the content
// server than by the responder's own checks: a name with a blank or a
// separator in it ("Host :", "transfer-encoding\t") would slip past them,
// a CR, LF or NUL in a value could end the line early on the way out, and
// other control characters are read differently by different parsers.
namespace HttpSyntax {
// True for a header name of one or more token characters.
bool isToken(const QByteArray &name);
// True for a header value of visible characters, blanks (SP, HTAB) and
// bytes from 0x80 up: no control character (CR, LF, NUL, VT, FF, ...) and
// no DEL.
bool isCleanValue(const QByteArray &value);
} // namespace HttpSyntax
