#include "client/devconfig/Translation.h"

#include <cstring>

Translation::Translation(const QString &driverText) : Translation(driverText.toUtf8())
{
}

Translation::Translation(const QByteArray &utf8)
{
    if (!m_driver.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default))
        m_driver.reset();
}

pugi::xml_node Translation::findRow(const QString &task)
{
    // A double quote cannot stand inside the quoted task of the lookup the
    // rows are defined by; such a task matches nothing.
    if (task.contains(QLatin1Char('"')))
        return {};
    if (!m_indexed) {
        m_indexed = true;
        const pugi::xml_node root = m_driver.child("Driver");
        for (pugi::xml_node row = root.child("key"); row; row = row.next_sibling("key")) {
            const pugi::xml_attribute taskAttribute = row.attribute("Task");
            if (!taskAttribute)
                continue;
            // The row's own bytes: the document outlives the index.
            const QByteArray name = QByteArray::fromRawData(taskAttribute.value(),
                                                            int(qstrlen(taskAttribute.value())));
            if (!m_rows.contains(name))
                m_rows.insert(name, row);
        }
    }
    return m_rows.value(task.toUtf8());
}

QString Translation::driverCode(const QString &task)
{
    return QString::fromUtf8(findRow(task).attribute("Code").value());
}

QString Translation::driverVkCode(const QString &task)
{
    return QString::fromUtf8(findRow(task).attribute("vkCode").value());
}
