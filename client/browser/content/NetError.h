#pragma once
#include <QString>

// A network error as the engine numbers and names it, e.g. -105 and
// "net::ERR_NAME_NOT_RESOLVED".
//
// Qt WebEngine gives widgets no error code; its own error page only shows
// the error's name ("ERR_NAME_NOT_RESOLVED") or, for an error status
// without a body, "HTTP ERROR 404". fromErrorPageLabel turns that line back
// into the engine's code and text.
class NetError
{
public:
    NetError(int code, const QString &text) : m_code(code), m_text(text) {}

    int code() const { return m_code; }
    QString text() const { return m_text; }

    // net::ERR_FAILED (-2): what is given when nothing names the error.
    static NetError generic();

    // The error named `name` ("ERR_CONNECTION_REFUSED"); generic() for a
    // name the engine does not have.
    static NetError fromName(const QString &name);

    // The error that the engine's error page names in its error-code line
    // `label`: an "ERR_..." name as fromName; "HTTP ERROR <status>", the
    // engine's page for an error status that came without a page, is
    // net::ERR_HTTP_RESPONSE_CODE_FAILURE (-379); anything else generic().
    static NetError fromErrorPageLabel(const QString &label);

private:
    int m_code;
    QString m_text;
};
