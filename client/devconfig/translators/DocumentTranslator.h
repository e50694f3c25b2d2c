#pragma once
#include "client/devconfig/Translation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <memory>
#include <vector>

class device_data_handler;

// One translation of one configuration document: what every translator
// works with. It parses the document, looks tasks up in the translator's
// Driver document (indexed once by the handler), reads the device key,
// finds the document's nodes and reaches the device and the page through
// the handler.
//
// A translator derives from it (or holds one), walks its own items over the
// document and is thrown away when the document is done: one object serves
// one document on one worker-pool thread and shares nothing with another.
//
// Adding a translator: a class translators/<Name>Translator.{h,cpp} built
// from the handler and the lookups of its command set, its items as
// functions over it (a file per group when they are many, as the default
// translator's), started by the handler's `write...Device` member, which the
// handler's constructor registers for its device keys.
class DocumentTranslator
{
public:
    // What an item lets happen after it: the next item, or the end of the
    // translation (no echo of the document).
    enum class Next { GoOn, End };

    // `driver`: the task lookups of the translator's command set.
    DocumentTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver);
    virtual ~DocumentTranslator();
    DocumentTranslator(const DocumentTranslator &) = delete;
    DocumentTranslator &operator=(const DocumentTranslator &) = delete;

    // Parses `xml` and reads its device key (canonical model key, case as
    // written). False when it does not parse: then nothing may be done.
    bool load(const QString &xml);

    device_data_handler &handler() const { return m_handler; }
    Translation &translation() { return m_translation; }
    pugi::xml_document &document() { return m_document; }
    const QString &deviceKey() const { return m_deviceKey; }

    // ---- finding nodes (first match in document order, null when none)
    // A fixed query text, compiled once per process.
    pugi::xml_node select(const char *query) const;
    // A fixed query whose variable $name holds `name`: page text is passed
    // as a value, never spliced into a query.
    pugi::xml_node selectNamed(const char *query, const QString &name) const;
    // The first "/configuration/key" with this `name` and/or `action`
    // (null for either means any), as the XPath query of that form selects.
    pugi::xml_node rootKey(const char *name, const char *action) const;
    // The root keys that carry an action, in document order.
    const std::vector<pugi::xml_node> &actionKeys() const { return m_actionKeys; }

    // ---- the device and the page
    // A property write; its result is not acted on (the I/O layer may refuse
    // a command whose part count differs from its length; the run goes on).
    void write(const QString &index, const QString &bytes, const QString &length);
    // `length` bytes of a property as "0x.." texts joined by ",".
    QString read(int index, int length);
    void resetDevice();
    // Byte 1 of the next input report (64 bytes, `timeoutMs`), -1 when none came.
    int readReportByte(int timeoutMs);
    void pause(int milliseconds);
    // The processed document as a configuration reply, minus `actionTexts`.
    void reply(const QStringList &actionTexts);
    // `text` to the page as it is.
    void sendToPage(const QString &text);

private:
    device_data_handler &m_handler;
    Translation m_translation;
    pugi::xml_document m_document;
    QString m_deviceKey;
    std::vector<pugi::xml_node> m_rootKeys;
    std::vector<pugi::xml_node> m_actionKeys;
};

// Attribute helpers for translators.
namespace DocumentText {
// Whether `node` carries an attribute `name` with exactly `value` (every
// attribute of that name counts, as in an XPath comparison).
bool hasValue(const pugi::xml_node &node, const char *name, const char *value);
// The attribute's text; empty when the node or the attribute is missing.
QString attribute(const pugi::xml_node &node, const char *name);
// Sets the attribute when the node has it (or adds it when `addWhenMissing`);
// does nothing for a null node.
void setAttribute(pugi::xml_node node, const char *name, const QString &value, bool addWhenMissing);
// The child "key" whose name is `name`; null when none.
pugi::xml_node childKey(const pugi::xml_node &parent, const QString &name);
// The first child that is an element; null when none.
pugi::xml_node firstElement(const pugi::xml_node &parent);
} // namespace DocumentText
