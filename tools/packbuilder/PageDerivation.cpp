/*
 * Turns a differences file into the page it stands for. derive() parses the JSON and resolves
 * "from" to a file inside the folder. It then reads that file and applies each replace pair to its
 * bytes, in order. isDifferences() and targetOf() map between a differences path and its target by
 * the ".derive.json" suffix. Every failure goes through fail(), which records the message and
 * returns a null array, so a caller can tell failure from an empty page by isNull().
 */
#include "tools/packbuilder/PageDerivation.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString kSuffix = QStringLiteral(".derive.json");
} // namespace

bool PageDerivation::isDifferences(const QString &relativePath)
{
    // A bare ".derive.json" with nothing before it is refused, so targetOf() on an accepted path
    // never yields an empty name.
    return relativePath.endsWith(kSuffix) && relativePath.size() > kSuffix.size();
}

QString PageDerivation::targetOf(const QString &differencesPath)
{
    // Expects a path that isDifferences() accepted; "a/x.html.derive.json" gives "a/x.html".
    return differencesPath.left(differencesPath.size() - kSuffix.size());
}

QByteArray PageDerivation::fail(const QString &message)
{
    m_error = message;
    return QByteArray();
}

QByteArray PageDerivation::derive(const QDir &folder, const QByteArray &differences)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(differences, &parseError);
    if (!document.isObject())
        return fail(QStringLiteral("differences are not a JSON object (%1)").arg(parseError.errorString()));
    const QJsonObject object = document.object();
    const QString from = object.value(QStringLiteral("from")).toString();
    // cleanPath folds "a/../b" to "b", so the checks below see where the path really leads; a
    // result that is ".." or starts with "../" would leave the folder.
    const QString cleaned = QDir::cleanPath(from);
    if (from.isEmpty() || QDir::isAbsolutePath(cleaned) || cleaned == QLatin1String("..")
        || cleaned.startsWith(QLatin1String("../")))
        return fail(QStringLiteral("\"from\" must name a file inside the folder, not \"%1\"").arg(from));
    // Reading a differences file as a source would give its JSON, not the page it makes.
    if (isDifferences(cleaned))
        return fail(QStringLiteral("\"from\" names another differences file, \"%1\"").arg(from));

    QFile source(folder.filePath(cleaned));
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(from, source.errorString()));
    QByteArray page = source.readAll();
    if (page.isNull())
        page = QByteArray("", 0); // an empty source gives an empty page, not a failure

    const QJsonValue replace = object.value(QStringLiteral("replace"));
    if (!replace.isArray())
        return fail(QStringLiteral("\"replace\" must be a list of [text, replacement] pairs"));
    for (const QJsonValue &value : replace.toArray()) {
        const QJsonArray pair = value.toArray();
        if (pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString() || pair.at(0).toString().isEmpty())
            return fail(QStringLiteral("each replacement must be a pair of texts, the first not empty"));
        const QByteArray text = pair.at(0).toString().toUtf8();
        const int at = page.indexOf(text);
        // Searching again from at + 1 also finds a second match that overlaps the first: "aa"
        // occurs twice in "aaa".
        if (at < 0 || page.indexOf(text, at + 1) >= 0)
            return fail(QStringLiteral("\"%1\" occurs %2 in %3, not exactly once")
                            .arg(pair.at(0).toString(), at < 0 ? QStringLiteral("nowhere") : QStringLiteral("more than once"), from));
        // Later pairs search the page as earlier ones left it, so a replacement can create or
        // remove a match for a following pair.
        page.replace(at, text.size(), pair.at(1).toString().toUtf8());
    }
    return page;
}
