#include "client/devconfig/translators/HfdTranslator.h"

#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdItems.h"

#include <QStringMatcher>
#include <QVector>

#include <algorithm>
#include <cstring>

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
// overlaps, as QString::remove finds them, in one pass.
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

// Whether one of the action texts stands in `text` across `position`.
bool actionAcross(const QString &text, int position)
{
    for (const char *action : kReplyActions) {
        const int length = int(std::strlen(action));
        const int first = std::max(0, position - length + 1);
        const QStringView window = QStringView(text).mid(first, std::min(text.size() - first, 2 * length - 2));
        for (int at = window.indexOf(QLatin1String(action)); at >= 0; at = window.indexOf(QLatin1String(action), at + 1)) {
            if (first + at < position && first + at + length > position)
                return true;
        }
    }
    return false;
}

// The received text without the action attributes. Removing them one
// after the other may join text into a new one; the three are all found in
// one pass over the text, and only when a removal joined text into a new
// one are they removed one after the other.
QString replyOf(const QString &received)
{
    static const QStringMatcher common(QStringLiteral("action=\""));
    QString result;
    QVector<int> joins;
    int from = 0;
    for (int at = common.indexIn(received, 0); at >= 0; at = common.indexIn(received, at + 1)) {
        if (at < from)
            continue;
        for (const char *action : kReplyActions) {
            if (QStringView(received).mid(at).startsWith(QLatin1String(action))) {
                result.append(received.constData() + from, at - from);
                joins << result.size();
                from = at + int(std::strlen(action));
                break;
            }
        }
    }
    if (joins.isEmpty())
        return received;
    result.append(received.constData() + from, received.size() - from);
    for (int position : qAsConst(joins)) {
        if (actionAcross(result, position)) {
            QString oneByOne = received;
            for (const char *action : kReplyActions)
                oneByOne = withoutAll(oneByOne, QLatin1String(action));
            return oneByOne;
        }
    }
    return result;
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
