#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace rerovo_vuz::test {

/// From red, green and blue to the same, each from 0 to 1.
using ColourTable = std::function<cv::Vec3d(double r, double g, double b)>;

/// Bends every channel, and each in another way.
inline cv::Vec3d warmTable(double r, double g, double b)
{
    return {std::sqrt(0.1 + 0.9 * r), 0.7 * g + 0.2 * r, 0.1 + 0.6 * b * b};
}

inline cv::Vec3d negativeTable(double r, double g, double b)
{
    return {1 - r, 1 - g, 1 - b};
}

/// Colour tables and backgrounds, in a folder whose name is not ASCII. Each function gives the file's path.
class EffectFiles {
public:
    std::string path(const QString& name) const { return m_folder.filePath(name).toStdString(); }

    std::string write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(m_folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path(name));
        return path(name);
    }

    std::string cube(const QString& name, int size, const ColourTable& table) const
    {
        QByteArray text = "LUT_3D_SIZE " + QByteArray::number(size) + '\n';
        const auto level = [size](int point) { return point % size / (size - 1.0); };
        for (int index = 0; index < size * size * size; ++index) {
            const cv::Vec3d colour = table(level(index), level(index / size), level(index / size / size));
            for (int channel = 0; channel < 3; ++channel)
                text += QByteArray::number(colour[channel], 'f', 6) + (channel < 2 ? ' ' : '\n');
        }
        return write(name, text);
    }

    /// In the format that the name ends in.
    std::string image(const QString& name, const cv::Mat& bgr) const
    {
        std::vector<uchar> bytes;
        cv::imencode(name.toStdString(), bgr, bytes);
        return write(name, QByteArrayView(bytes).toByteArray());
    }

private:
    QTemporaryDir m_folder{QDir::temp().filePath("größe-色-XXXXXX")};
};

} // namespace rerovo_vuz::test
