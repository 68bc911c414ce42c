#include "camera.h"

#include "sources.h"

namespace camera {

QString formatCaption(const Format& format) {
    return format.name + QStringLiteral(" @ ") + QString::number(format.width) + QStringLiteral(" * ") +
           QString::number(format.height);
}

void Camera::setRotation(int degrees) {
    m_rotation = ((degrees % 360 + 360) % 360) / 90 * 90;
}

bool Camera::saveFrame(const QString& path) {
    return writeBmp(currentFrame(), path);
}

std::vector<std::unique_ptr<Camera>> listCameras() {
    const QString folder = qEnvironmentVariable("ORVANE_VIRTUAL_CAMERAS");
    if (!folder.isEmpty()) return detail::listVirtualCameras(folder);
    return detail::listV4l2Cameras(QStringLiteral("/dev"), detail::systemIo());
}

} // namespace camera
