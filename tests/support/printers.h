/*
 * Overloads of PrintTo that GoogleTest finds by argument-dependent lookup, which is why they stand
 * in the global namespace, where Qt's types are.
 */
#pragma once

#include "support/status_printer.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>
#include <QRect>
#include <QString>

#include <ostream>

// How GoogleTest shows our values, and Qt's, in a failure.

inline void PrintTo(const QString& value, std::ostream* out)
{
    *out << '"' << value.toStdString() << '"';
}

// Shows at most the first 32 bytes, after the full size: 0xFF 0xD8 prints as "2 bytes: ff d8".
inline void PrintTo(const QByteArray& value, std::ostream* out)
{
    *out << value.size() << " bytes: " << value.left(32).toHex(' ').toStdString();
}

inline void PrintTo(const QJsonValue& value, std::ostream* out)
{
    *out << QDebug::toString(value).toStdString();
}

inline void PrintTo(const QJsonObject& value, std::ostream* out)
{
    *out << QDebug::toString(value).toStdString();
}

inline void PrintTo(const QRect& value, std::ostream* out)
{
    *out << QDebug::toString(value).toStdString();
}
