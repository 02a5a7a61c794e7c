#pragma once

#include <QFile>
#include <QFileInfo>

#include <string>

namespace rerovo_vuz {

/// Opens a file that the host named, in UTF-8. Only a regular one will do: a pipe could block the reader for ever, and
/// a device might never end.
inline bool openRegularFile(QFile& file, const std::string& path)
{
    file.setFileName(QString::fromStdString(path));
    return QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly);
}

} // namespace rerovo_vuz
