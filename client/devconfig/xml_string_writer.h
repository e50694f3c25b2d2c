#pragma once
#include <QByteArray>

#include <pugixml.hpp>

// Collects what pugixml saves into one byte string.
class xml_string_writer : public pugi::xml_writer
{
public:
    void write(const void *data, size_t size) override
    {
        result.append(static_cast<const char *>(data), static_cast<int>(size));
    }

    QByteArray result;
};
