/*
 * Maps each Task of the Driver root's key rows to that row's Code and vkCode texts in a hash. Both
 * constructors fill it through add, and the lookups then only read it. A lookup with a double
 * quote in its task, or for a task with no row, gives the empty text.
 */
#include "client/devconfig/DriverIndex.h"

#include <pugixml.hpp>

DriverIndex::DriverIndex(const QByteArray &driverUtf8)
{
    pugi::xml_document driver;
    // A document that fails to parse adds no rows, so every lookup of this index misses.
    if (driver.load_buffer(driverUtf8.constData(), size_t(driverUtf8.size()), pugi::parse_default))
        add(driver);
}

DriverIndex::DriverIndex(const pugi::xml_document &driver)
{
    add(driver);
}

std::shared_ptr<const DriverIndex> DriverIndex::empty()
{
    // Built once on first call and then handed to every caller as the same shared instance.
    static const auto none = std::make_shared<const DriverIndex>(QByteArray());
    return none;
}

void DriverIndex::add(const pugi::xml_document &driver)
{
    const pugi::xml_node root = driver.child("Driver");
    for (pugi::xml_node row = root.child("key"); row; row = row.next_sibling("key")) {
        const pugi::xml_attribute task = row.attribute("Task");
        if (!task)
            continue;
        const QByteArray name(task.value());
        // The first row for a task wins. If two rows carry Task "x", the second row's Code and
        // vkCode are never stored.
        if (m_rows.contains(name))
            continue;
        // A missing attribute stores empty text, because pugixml gives "" as the value of an
        // absent attribute.
        m_rows.insert(name, Row{QString::fromUtf8(row.attribute("Code").value()),
                                QString::fromUtf8(row.attribute("vkCode").value())});
    }
}

const DriverIndex::Row *DriverIndex::find(const QString &task) const
{
    // Such a task is refused before hashing, so it misses even if a row carries exactly that task.
    if (task.contains(QLatin1Char('"')))
        return nullptr;
    const auto it = m_rows.constFind(task.toUtf8());
    return it == m_rows.constEnd() ? nullptr : &it.value();
}

QString DriverIndex::code(const QString &task) const
{
    const Row *row = find(task);
    return row ? row->code : QString();
}

QString DriverIndex::code(const QByteArray &utf8Task) const
{
    // This applies the same quote rule to the UTF-8 form, with no conversion to QString needed.
    if (utf8Task.contains('"'))
        return QString();
    const auto it = m_rows.constFind(utf8Task);
    return it == m_rows.constEnd() ? QString() : it.value().code;
}

QString DriverIndex::vkCode(const QString &task) const
{
    const Row *row = find(task);
    return row ? row->vkCode : QString();
}
