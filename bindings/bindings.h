#pragma once

// Everything that the binding generator reads.

#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtWidgets/QtWidgets>
#include <rhi/qrhi.h>

#include "camera/source_format.h"
#include "frames/video_frame.h"
#include "manager/multi_video_stream_manager.h"
#include "preview/d3d11_video_compositor_widget.h"
#include "preview/d3d11_video_widget.h"
#include "preview/video_compositor_widget.h"
#include "preview/video_widget.h"
#include "stream/video_stream.h"
