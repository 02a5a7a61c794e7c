#include "preview/shader_files.h"

#include "preview/graphics_faults.h"

#include <QFile>

// Naming the resource keeps the linker from dropping it out of a static library. The macro needs the global namespace.
static void registerShaders()
{
    Q_INIT_RESOURCE(camera_preview);
}

namespace rerovo_vuz {

QByteArray readShaderFile(const QString& name)
{
    registerShaders();
    QFile file(":/camera_preview/" + name);
    if (isGraphicsFaultInjected("preview_shader_missing") || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace rerovo_vuz
