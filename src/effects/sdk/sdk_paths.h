#pragma once

#include <QStringList>

namespace rerovo_vuz::bytedance_cv {

/// Where the effect SDK is expected. None of the paths need exist.
struct SdkPaths {
    QString libraryPath;
    QString effectResourceRoot;
    /// Only has to exist. The packages are always taken from below `effectResourceRoot`.
    QString composerResourceRoot;
    /// Where Qt plugins may be shipped: beside the SDK, or beside the application.
    QStringList pluginFolders;

    /// From the environment, else from the folders around this library and the application.
    static SdkPaths find();
};

/// Adds those of the folders that exist.
void registerQtPluginPaths(const QStringList& folders);

} // namespace rerovo_vuz::bytedance_cv
