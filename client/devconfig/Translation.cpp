/*
 * Gives a translation a driver index, either shared with others or built from its own Driver text.
 */
#include "client/devconfig/Translation.h"

Translation::Translation(std::shared_ptr<const DriverIndex> driver)
    : m_driver(driver ? std::move(driver) : DriverIndex::empty())
{
}

Translation::Translation(const QString &driverText) : Translation(driverText.toUtf8())
{
}

Translation::Translation(const QByteArray &driverUtf8) : m_driver(std::make_shared<const DriverIndex>(driverUtf8))
{
}
