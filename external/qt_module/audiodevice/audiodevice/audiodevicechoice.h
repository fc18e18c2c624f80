#pragma once
// The device choice shared by playback and capture.
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QList>

#include <functional>

// Settles `device` and `format` before a device is opened: the requested
// device when it is named and takes `format`, else the first usable one of
// `candidates()` (asked only then); the format falls back to the chosen
// device's nearest one. False, with a warning, when no device is usable.
// `kind` names the direction in the log ("input" or "output").
bool chooseAudioDevice(QAudioDeviceInfo& device, QAudioFormat& format,
    const std::function<QList<QAudioDeviceInfo>()>& candidates, const char* kind);
