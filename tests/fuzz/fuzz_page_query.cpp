// Page queries: the JSON text a page sends, read as the dispatcher reads it
// (an object, or nothing) into the member map its functions take their
// arguments from. Every member reads as a text by its JSON type (strings as
// they are, booleans "true"/"false", null, objects and arrays ""), numbers
// read back from their text, and the same query sent again reads the same.
#include "client/dispatcher/ScriptArguments.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

void checkMember(const QVariantMap &args, const QString &name, const QJsonValue &value)
{
    FUZZ_CHECK(ScriptArguments::has(args, name));
    const QString text = ScriptArguments::text(args, name);
    switch (value.type()) {
    case QJsonValue::String:
        FUZZ_CHECK(text == value.toString());
        break;
    case QJsonValue::Bool:
        FUZZ_CHECK(text == QLatin1String(value.toBool() ? "true" : "false"));
        break;
    case QJsonValue::Null:
    case QJsonValue::Array:
    case QJsonValue::Object:
        FUZZ_CHECK(text.isEmpty());
        break;
    case QJsonValue::Double: {
        bool ok = false;
        const double number = text.toDouble(&ok);
        FUZZ_CHECK(ok);
        FUZZ_CHECK(number == value.toDouble() || qIsNaN(value.toDouble()));
        FUZZ_CHECK(ScriptArguments::toDouble(text) == number);
        break;
    }
    default:
        break;
    }
    bool isInt = false;
    const int asInt = text.toInt(&isInt, 10);
    FUZZ_CHECK(ScriptArguments::toInt(text) == (isInt ? asInt : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray request(reinterpret_cast<const char *>(data), int(size));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(request).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return 0;
    const QJsonObject object = doc.object();
    const QVariantMap args = object.toVariantMap();
    FUZZ_CHECK(args.size() == object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        checkMember(args, it.key(), it.value());

    // The query as the page would send it again. Numbers are left out: Qt's
    // writer does not give every double back digit for digit (1.8e19 and the
    // like), which is the writer's matter, not the reading's.
    const QJsonDocument again = QJsonDocument::fromJson(doc.toJson(QJsonDocument::Compact), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && again.isObject());
    const QVariantMap argsAgain = again.object().toVariantMap();
    FUZZ_CHECK(argsAgain.keys() == args.keys());
    for (const QString &name : args.keys()) {
        if (!object.value(name).isDouble())
            FUZZ_CHECK(ScriptArguments::text(argsAgain, name) == ScriptArguments::text(args, name));
    }
    return 0;
}
