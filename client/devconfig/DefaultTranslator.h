#pragma once
#include "client/devconfig/Translation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <vector>

class device_data_handler;

// One run of the default translator over one configuration document: a
// fixed list of items, each an XPath query on the document. A selected
// item writes device properties through the handler's device and either
// ends the run or lets the next item run. Read-back items fill the values
// into the document and answer with a configuration reply; a document that
// runs through every item is sent back exactly as it came.
//
// Writes are not checked (the I/O layer may refuse a string whose part
// count differs from its length; the run goes on regardless). Waits go
// through the handler's sleeper.
class DefaultTranslator
{
public:
    DefaultTranslator(device_data_handler &handler, const QByteArray &driverUtf8);

    // Translates `xml`; a document that does not parse writes and sends nothing.
    void run(const QString &xml);

private:
    enum class Next { GoOn, End };

    Next resetItem();
    Next routeItem();
    Next fullSpeedItem();
    Next lightingItem();
    Next leftLightingItem();
    Next performanceItem();
    Next knobItem();
    Next screenUploadItem();
    Next screenRemovalItem();
    Next deviceStatusItem();
    Next resetFlagItem();
    Next lightingGetItem();
    Next hibernateItem();
    Next keyAssignmentItem();
    Next keyConfigurationItem();
    Next keyOverrideItem();
    Next parametersItem();
    Next dpiGetItem();
    Next dpiSetItem();
    Next moveLightSwitchItem();
    Next keyDeleteItem();

    void writeMode(const pugi::xml_node &light, const pugi::xml_node &mode);
    void writeDefaultModeKey(const pugi::xml_node &key, bool left);
    void writePerKeyColours(const pugi::xml_node &mode);
    void uploadScreenImage(const QString &index);
    // Byte 1 of the next input report, or -1 when none came.
    int readReportByte();

    pugi::xml_node select(const char *query) const;
    // The first "/configuration/key" with the given name and/or action, in
    // document order: what the XPath queries of the same form select,
    // without a pass over every key per query.
    pugi::xml_node rootKey(const char *name, const char *action) const;
    void indexRootKeys();
    void write(const QString &index, const QString &bytes, const QString &length);
    QString read(int index, int length);
    void reply(const QStringList &actionTexts);

    device_data_handler &m_handler;
    Translation m_translation;
    pugi::xml_document m_document;
    QString m_deviceKey;
    std::vector<pugi::xml_node> m_rootKeys;
    std::vector<pugi::xml_node> m_actionKeys;
};
