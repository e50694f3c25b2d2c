/*
 * Holds the state every translator shares for one document. load parses the page's XML once, keeps
 * the root "key" children (and the subset carrying an action) and derives the device key from the
 * UsbId key. The finding methods then search that parsed document, and the device and page methods
 * forward to the handler, addressed with that device key. load must succeed first, because
 * rootKey, the writes and the reads all depend on the lists and the key it fills.
 */
#include "client/devconfig/translators/DocumentTranslator.h"

#include "client/devconfig/TranslationDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceKeys.h"
#include "platform/Sleeper.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// The item queries are fixed texts: each is compiled once for the process.
// A compiled query is only read afterwards, so translations on several
// threads may evaluate it at once.
const pugi::xpath_query &compiled(const char *query)
{
    // The cache is process-wide and keyed by query text. Entries are never erased, so the returned
    // reference stays valid, and unique_ptr keeps each query at one address while the map
    // rehashes.
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<pugi::xpath_query>> queries;
    // The lock covers only lookup and compilation; callers evaluate the returned query after the
    // lock is released.
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<pugi::xpath_query> &slot = queries[query];
    // The first request for a text compiles it; every later request reuses that object.
    if (!slot)
        slot = std::make_unique<pugi::xpath_query>(query);
    return *slot;
}

} // namespace

DocumentTranslator::DocumentTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver)
    : m_handler(handler), m_translation(std::move(driver))
{
}

DocumentTranslator::~DocumentTranslator() = default;

bool DocumentTranslator::load(const QString &xml)
{
    const QByteArray utf8 = xml.toUtf8();
    // A parse failure returns before the key lists or the device key are touched.
    if (!m_document.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default))
        return false;
    const pugi::xml_node root = m_document.document_element();
    // Keys are collected only under a root named "configuration"; for any other root both lists
    // stay empty, so rootKey finds nothing.
    if (qstrcmp(root.name(), "configuration") == 0) {
        // Page documents mark the few changed keys; the items look only for
        // those (and for a few named keys, found by a scan when asked).
        for (pugi::xml_node key = root.child("key"); key; key = key.next_sibling("key")) {
            // Both lists keep document order; a key counts as an action key as soon as it has an
            // "action" attribute, whatever its value.
            m_rootKeys.push_back(key);
            if (key.attribute("action"))
                m_actionKeys.push_back(key);
        }
    }
    // No action filter here, so the UsbId key is found whether or not it carries an action.
    m_deviceKey = DeviceKeys::canonicalModelKey(DocumentText::attribute(rootKey("UsbId", nullptr), "value"));
    return true;
}

pugi::xml_node DocumentTranslator::select(const char *query) const
{
    // Gives the first match in document order, or a null node when nothing matched.
    return compiled(query).evaluate_node(m_document).node();
}

pugi::xml_node DocumentTranslator::selectNamed(const char *query, const QString &name) const
{
    // Unlike select, this query is compiled on each call together with its variable set.
    pugi::xpath_variable_set variables;
    variables.set("name", name.toUtf8().constData());
    return m_document.select_node(query, &variables).node();
}

pugi::xml_node DocumentTranslator::rootKey(const char *name, const char *action) const
{
    // With an action asked for, only the shorter action list is scanned. With both filters null,
    // the first root key is returned.
    for (const pugi::xml_node &key : action ? m_actionKeys : m_rootKeys) {
        if ((!action || DocumentText::hasValue(key, "action", action))
            && (!name || DocumentText::hasValue(key, "name", name)))
            return key;
    }
    return {};
}

void DocumentTranslator::write(const QString &index, const QString &bytes, const QString &length)
{
    // The handler's result is dropped, so callers cannot tell a refused write.
    m_handler.device().writeProperty(m_deviceKey, index, bytes, length);
}

QString DocumentTranslator::read(int index, int length)
{
    return m_handler.device().readProperty(m_deviceKey, index, length);
}

void DocumentTranslator::resetDevice()
{
    m_handler.device().resetDevice(m_deviceKey);
}

int DocumentTranslator::readReportByte(int timeoutMs)
{
    // The buffer is zero-filled, so with fewer than two bytes read, byte 1 would read as 0. The
    // count check returns -1 instead; for example, a count of 1 gives -1, and a count of 64 gives
    // report[1].
    unsigned char report[64] = {};
    const int count = m_handler.device().readInputReport(report, int(sizeof report), timeoutMs);
    return count >= 2 ? report[1] : -1;
}

void DocumentTranslator::pause(int milliseconds)
{
    m_handler.sleeper().pause(milliseconds);
}

void DocumentTranslator::reply(const QStringList &actionTexts)
{
    // Sends the document as items have modified it, so attributes set by read-back items are
    // included.
    m_handler.sendReply(m_document, actionTexts);
}

void DocumentTranslator::sendToPage(const QString &text)
{
    m_handler.sendToPage(text);
}

namespace DocumentText {

bool hasValue(const pugi::xml_node &node, const char *name, const char *value)
{
    // Scans every attribute rather than only the first of that name, so any duplicate with the
    // matching value counts. A null node has none and gives false.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (qstrcmp(a.name(), name) == 0 && qstrcmp(a.value(), value) == 0)
            return true;
    }
    return false;
}

QString attribute(const pugi::xml_node &node, const char *name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

void setAttribute(pugi::xml_node node, const char *name, const QString &value, bool addWhenMissing)
{
    if (!node)
        return;
    pugi::xml_attribute attribute = node.attribute(name);
    // Without addWhenMissing, a missing attribute leaves the node unchanged.
    if (!attribute && addWhenMissing)
        attribute = node.append_attribute(name);
    if (attribute)
        attribute.set_value(value.toUtf8().constData());
}

pugi::xml_node childKey(const pugi::xml_node &parent, const QString &name)
{
    const QByteArray wanted = name.toUtf8();
    for (pugi::xml_node key = parent.child("key"); key; key = key.next_sibling("key")) {
        // Compares UTF-8 bytes with the key's "name" attribute; the first matching child wins.
        if (wanted == key.attribute("name").value())
            return key;
    }
    return {};
}

pugi::xml_node firstElement(const pugi::xml_node &parent)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        // Skips text, comment and other non-element children.
        if (child.type() == pugi::node_element)
            return child;
    }
    return {};
}

} // namespace DocumentText
