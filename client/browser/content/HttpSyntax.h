#pragma once
#include <QByteArray>

// The shape of a header line the responder passes on (RFC 9110, 5.1 and
// 5.5). A name or value outside it could be read differently by the content
// server than by the responder's own checks: a name with a blank or a
// separator in it ("Host :", "transfer-encoding\t") would slip past them,
// a CR, LF or NUL in a value could end the line early on the way out.
namespace HttpSyntax {
// True for a header name of one or more token characters.
bool isToken(const QByteArray &name);
// True for a header value without CR, LF or NUL.
bool isCleanValue(const QByteArray &value);
} // namespace HttpSyntax
