#include "faces/face_requests.h"

#include "base/logging.h"
#include "frames/orientation.h"

namespace rerovo_vuz {

void FaceRequests::setFaceDetectRotation(int degrees)
{
    if (isRightAngle(degrees))
        m_faceDetectRotation = normalizeDegrees(degrees);
    else
        logFormat(LogLevel::Warning, "Unsupported face detect rotation: %d", degrees);
}

} // namespace rerovo_vuz
