#pragma once

#include <QString>

// The steps of the effect chain return whether they succeeded and name the outcome in a status argument.

namespace rerovo_vuz {

inline bool succeed(QString& status)
{
    status = QStringLiteral("ok");
    return true;
}

inline bool fail(QString& status, const QString& code)
{
    status = code;
    return false;
}

} // namespace rerovo_vuz
