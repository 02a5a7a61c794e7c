#pragma once

#include <QFile>
#include <QFileInfo>

#include <string>

namespace rerovo_vuz {

/// Whether a path that the host named, in UTF-8, is a regular file or a link to one. Only such a file is opened: a pipe
/// could block the reader for ever, and a device might never end.
inline bool isRegularFile(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).isFile();
}

/// Opens a regular file for reading, and refuses anything else without opening it.
inline bool openRegularFile(QFile& file, const std::string& path)
{
    file.setFileName(QString::fromStdString(path));
    return QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly);
}

} // namespace rerovo_vuz
