#pragma once

// Everything that the binding generator reads.

#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtWidgets/QtWidgets>
#include <rhi/qrhi.h>

#include "camera/source_format.h"
#include "frames/video_frame.h"
#include "stream/video_stream.h"
