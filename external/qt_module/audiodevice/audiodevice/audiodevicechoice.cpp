/*
 * Settles which audio device and format to open, changing both arguments in place. The device
 * comes first and the format is then fitted to it, so callers must go on with the values they get
 * back. When it returns false, both are unchanged.
 */
#include "external/qt_module/audiodevice/audiodevice/audiodevicechoice.h"

#include <QDebug>

bool chooseAudioDevice(QAudioDeviceInfo& device, QAudioFormat& format,
    const std::function<QList<QAudioDeviceInfo>()>& candidates, const char* kind)
{
    qDebug() << "setDevice"
             << "[UI Operation: ]"
             << "Audio Device Name:" << device.deviceName();
    if (device.deviceName().isEmpty() || !device.isFormatSupported(format)) {
        qDebug() << "Format not supported!";
        const QList<QAudioDeviceInfo> available = candidates();
        bool found = false;
        // The first non-null candidate wins without a look at its formats.
        for (const QAudioDeviceInfo& d : available) {
            if (d.isNull()) {
                qDebug() << "setDevice"
                         << "[UI Operation: ]"
                         << "drop Audio" << kind << "Device:" << d.deviceName();
                continue;
            }
            device = d;
            found = true;
            qDebug() << "setDevice"
                     << "[UI Operation: ]"
                     << "Rechoice Audio Device Name:" << d.deviceName();
            break;
        }
        if (!found) {
            qWarning() << "setDevice"
                       << "[UI Operation: ]"
                       << "no" << kind << "audio device to choose";
            return false;
        }
    }
    // Asked again because the device may have been replaced above; the nearest format can differ
    // in rate, channels or sample type.
    if (!device.isFormatSupported(format)) {
        format = device.nearestFormat(format);
        qWarning() << "setDevice"
                   << "[UI Operation: ]"
                   << "changed to nearestFormat" << format;
    }
    return true;
}
