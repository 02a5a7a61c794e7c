/*
 * Works out where the effect library, its resources and the Qt plugins are expected, and registers
 * plugin folders with Qt. Environment variables take precedence; otherwise the paths derive from
 * one SDK root, searched for around this module, then the application, then the working directory.
 * The root remembers whether it came from the working directory, because that decides which plugin
 * folders are offered.
 */
#include "effects/sdk/sdk_paths.h"

#include "effects/sdk/composer.h"
#include "platform/libraries.h"

#include <QCoreApplication>
#include <QDir>

namespace rerovo_vuz::bytedance_cv {
namespace {

/// The variable as an absolute path, or `fallback` when it is blank.
QString environmentPath(const char* name, const QString& fallback = {})
{
    const QString path = qEnvironmentVariable(name).trimmed();
    return path.isEmpty() ? fallback : QFileInfo(path).absoluteFilePath();
}

/// Empty for an unknown folder, which QDir would take for the working directory.
QString below(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

bool isFolder(const QString& path)
{
    return !path.isEmpty() && QDir(path).exists();
}

QString applicationDirectory()
{
    // Qt knows the application's folder only once an application object exists.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString moduleDirectory()
{
    platform::SystemError ignored;
    const std::string folder = platform::libraries()->moduleDirectory(ignored);
    return folder.empty() ? applicationDirectory() : QDir::fromNativeSeparators(QString::fromStdString(folder));
}

struct SdkRoot {
    QString path;
    bool foundInWorkingDirectory = false;
};

SdkRoot findSdkRoot()
{
    // An explicit root is taken without checking that it exists, so a mistyped one does not fall
    // back to another installation.
    if (const QString root = environmentPath("TESSIK_BYTED_CV_ROOT"); !root.isEmpty())
        return {root};

    const QString module = moduleDirectory();
    const QString application = applicationDirectory();
    const QStringList installed{below(module, "bytedance_cv"), below(module, "../bytedance_cv"),
                                below(module, "../../Resources/bytedance_cv"), below(application, "bytedance_cv"),
                                below(application, "../Resources/bytedance_cv")};
    // The first existing folder wins. Making it absolute also resolves the "..", which matters
    // because pluginFoldersFor() takes the parent of this path.
    if (const auto found = std::ranges::find_if(installed, isFolder); found != installed.end())
        return {QDir(*found).absolutePath()};
    const QString lastResort = below(QDir::currentPath(), "bytedance_cv");
    // With nothing found, the first candidate is returned although it is missing, so that a later
    // error can name an expected place.
    return isFolder(lastResort) ? SdkRoot{lastResort, true} : SdkRoot{installed.first()};
}

/// Never by way of the working directory: code planted there would be loaded as soon as any effect is used.
QStringList pluginFoldersFor(const SdkRoot& root)
{
    const bool trusted = !root.path.isEmpty() && !root.foundInWorkingDirectory;
    // For a root of /opt/app/bytedance_cv the base is /opt/app, and the first candidate is
    // /opt/app/plugins. An empty base yields empty entries, which registerQtPluginPaths() skips.
    const QString base = trusted ? QFileInfo(root.path).absolutePath() : QString();
    return {below(base, "plugins"), below(base, "tools/qt/windows/plugins"), below(applicationDirectory(), "plugins")};
}

} // namespace

SdkPaths SdkPaths::find()
{
    const SdkRoot root = findSdkRoot();
    const QString nested = below(root.path, "windows/x64/effect.dll");
    const QString library = QFileInfo::exists(nested) ? nested : below(root.path, "effect.dll");
    // The composer folder below follows this choice: moving the resources by their variable also
    // moves the default composer folder, unless that has a variable of its own.
    const QString resources = environmentPath("TESSIK_BYTED_CV_EFFECT_RESOURCE_ROOT", below(root.path, "resources"));
    return {environmentPath("TESSIK_BYTED_CV_LIBRARY_PATH", library), resources,
            environmentPath("TESSIK_BYTED_CV_COMPOSER_RESOURCE_ROOT", below(resources, kComposerFolder)),
            pluginFoldersFor(root)};
}

void registerQtPluginPaths(const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QString path = QDir(folder).absolutePath();
        if (isFolder(folder) && !QCoreApplication::libraryPaths().contains(path))
            QCoreApplication::addLibraryPath(path);
    }
}

} // namespace rerovo_vuz::bytedance_cv
