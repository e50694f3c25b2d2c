#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

#include <memory>

class device_data_handler;

// The default translator: one configuration document of a mouse or keyboard
// that is configured by device property writes with the "D2.0" command set.
//
// It walks a fixed list of items (see DefaultTranslator.cpp). A selected
// item writes device properties and either ends the run or lets the next
// item run. Read-back items fill the values into the document and answer
// with a configuration reply; a document that runs through every item is
// sent back exactly as it came. Waits go through the handler's sleeper.
class DefaultTranslator : public DocumentTranslator
{
public:
    DefaultTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver);

    // Translates `xml`; a document that does not parse writes and sends nothing.
    void run(const QString &xml);
};
