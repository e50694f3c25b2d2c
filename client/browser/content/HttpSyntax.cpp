/*
 * Checks header names and values against the RFC 9110 shapes, with no state.
 */
#include "client/browser/content/HttpSyntax.h"

#include <cstring>

bool HttpSyntax::isToken(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // strchr finds the string's terminator for NUL, so NUL is refused separately.
        if (!alphanumeric && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    }
    return true;
}

bool HttpSyntax::isCleanValue(const QByteArray &value)
{
    for (char c : value) {
        // The cast keeps bytes from 0x80 up from reading as negative.
        const quint8 byte = quint8(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}
