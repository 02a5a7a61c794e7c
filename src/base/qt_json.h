#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Header only: the rest of this folder is also built where there is no Qt.

namespace rerovo_vuz {

/// Without white space, and with the keys in ascending order.
inline QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

/// Empty when `json` is not an object.
inline QJsonObject parseJsonObject(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace rerovo_vuz
