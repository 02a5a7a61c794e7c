/*
 * Exits with 0 if a new VideoStream is not recording, taking OWN_EXPORT from its own
 * base/export.h.
 */
#include "base/export.h"

#include <rerovo_vuz/stream/video_stream.h>

#include <QCoreApplication>

OWN_EXPORT int main(int argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    const VideoStream stream;
    return stream.isRecording() ? 1 : 0;
}
