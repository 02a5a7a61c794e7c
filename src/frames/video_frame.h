#pragma once

#include <rerovo_vuz/base/export.h>
#include <rerovo_vuz/frames/orientation.h>

#include <QByteArray>
#include <QMetaType>
#include <QString>

/// One published NV12 frame. Copies share the pixels, which nothing changes after publication.
class REROVO_VUZ_EXPORT VideoFrame {
public:
    VideoFrame() = default;
    // Spelled out for the binding generator, which otherwise copies a frame into an empty one.
    VideoFrame(const VideoFrame& other) = default;
    VideoFrame(VideoFrame&& other) noexcept = default;
    VideoFrame& operator=(const VideoFrame& other) = default;
    VideoFrame& operator=(VideoFrame&& other) noexcept = default;
    ~VideoFrame() = default;

    QString sourceId() const { return m_sourceId; }
    QByteArray data() const { return m_data; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    /// Wall-clock time of publication, in milliseconds since the epoch.
    qint64 timestampMs() const { return m_timestampMs; }
    /// Grows for the whole life of the stream, from 1.
    quint64 sequence() const { return m_sequence; }
    /// Which run of the camera produced the frame.
    quint64 generation() const { return m_generation; }

    bool isValid() const;

    /// The frame turned back to the camera's own geometry, with its mirrors and effects kept.
    VideoFrame forVirtualCamera() const;

private:
    friend class LatestVideoFrameMailbox;
    friend class MultiVideoStreamManager;

    VideoFrame(QString sourceId, QByteArray data, int width, int height, qint64 timestampMs, quint64 sequence,
               quint64 generation, rerovo_vuz::FrameOrientationSnapshot orientation);

    QString m_sourceId;
    QByteArray m_data;
    int m_width = 0;
    int m_height = 0;
    qint64 m_timestampMs = 0;
    quint64 m_sequence = 0;
    quint64 m_generation = 0;
    rerovo_vuz::FrameOrientationSnapshot m_orientation;
};

Q_DECLARE_METATYPE(VideoFrame)
