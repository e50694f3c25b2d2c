#include "client/devconfig/translators/HfdTranslator.h"

#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdItems.h"

#include <QStringMatcher>

using namespace HfdItems;

namespace {

// The profile the device starts on; a document without a usable current
// profile writes that one.
const QString kFirstProfile = QStringLiteral("1");

// The action attributes the reply drops, in this order; the blank before
// each stays.
const char *const kReplyActions[] = {R"(action="set")", R"(action="reset")", R"(action="delete")"};

QString profileOf(const pugi::xml_node &key)
{
    const QString value = DocumentText::attribute(key, "value");
    return ByteText::decimal(value) < 1 ? kFirstProfile : value;
}

// `text` without the occurrences of `needle`, found left to right without
// overlaps; one pass over the text (a document may carry hundreds).
QString withoutAll(const QString &text, const QString &needle)
{
    const QStringMatcher matcher(needle);
    int at = matcher.indexIn(text, 0);
    if (at < 0)
        return text;
    QString result;
    result.reserve(text.size());
    int from = 0;
    while (at >= 0) {
        result.append(text.constData() + from, at - from);
        from = at + needle.size();
        at = matcher.indexIn(text, from);
    }
    result.append(text.constData() + from, text.size() - from);
    return result;
}

QString replyOf(QString received)
{
    for (const char *action : kReplyActions)
        received = withoutAll(received, QLatin1String(action));
    return received;
}

using Item = Next (*)(HfdTranslator &);

// The items in the order they run; the per-key colours end the run.
const Item kItems[] = {
    lighting,      // lighting modes or per-key colours; the pause after it
    keyFunctions,  // the whole key area
    power,         // the power request
};

} // namespace

HfdTranslator::HfdTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver)
    : DocumentTranslator(handler, std::move(driver))
{
}

HfdTransaction HfdTranslator::transaction()
{
    return HfdTransaction(handler().hfdDevice(), handler().hfdLocks(), handler().sleeper(), deviceKey().toLower());
}

void HfdTranslator::run(const QString &xml)
{
    if (!load(xml))
        return;
    m_profile = profileOf(rootKey("CurProfile", nullptr));
    for (Item item : kItems) {
        if (item(*this) == Next::End)
            return;
    }
    // The page gets its own text back, not a re-saved document.
    sendToPage(replyOf(xml));
    // Write results are not collected: the result is always false.
    emit handler().SigcallbackReasult(false);
}

void device_data_handler::writeHfdDevice(const QString &xml)
{
    HfdTranslator translator(*this, driverIndex(QStringLiteral("D4.0")));
    translator.run(xml);
}
