// Saves one picture from the first camera: snapshot FILE.png

#include <rerovo_vuz/camera/camera.h>
#include <rerovo_vuz/stream/video_stream.h>

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    const QCoreApplication application(argc, argv);
    // Without an argument the picture goes to snapshot.png in the working directory.
    const std::string path = QCoreApplication::arguments().value(1, "snapshot.png").toStdString();

    const auto cameras = rerovo_vuz::enumerateVideoDevices();
    if (cameras.empty()) {
        qCritical("There is no camera.");
        return 1;
    }

    VideoStream stream;
    stream.setCameraId(cameras.front()->id());
    // Connected before the start, so that the first frame cannot be missed. Single-shot, so later
    // frames do not save again while the program is leaving.
    QObject::connect(
        &stream, &VideoStream::finalFrameAvailable, &application,
        [&] { QCoreApplication::exit(stream.saveSnapshot(path) ? 0 : 1); }, Qt::SingleShotConnection);
    // The ten seconds are noticed only once the event loop runs, and whichever exit comes first
    // sets the program's result.
    QTimer::singleShot(10s, &application, [] {
        qCritical("The camera sent no picture.");
        QCoreApplication::exit(1);
    });

    if (!stream.startStream()) {
        qCritical().noquote() << "The camera did not start:" << stream.lastStartErrorJson();
        return 1;
    }
    return QCoreApplication::exec();
}
