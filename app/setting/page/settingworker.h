#pragma once
// Usage stamps of the settings panel: each choice of a stitching or
// stabilisation mode and each switch of gravity correction, colour
// correction, defringing or optical-flow stitching appends the local time
// ("yyyy-MM-dd hh:mm:ss") to its counter in the current item's import record
// of the usage counters. Nothing changes without a current item or without an
// import record of its first file. GUI thread.

#include <QString>

struct BuriedCounterRecord;

class SettingWorker {
public:
    static void executeNormalClickedTimeData();
    static void executeDiveClickedTimeData();
    static void executeLensProtectorsClickedTimeData();
    static void executeSuperSteadyOffTimeData();
    static void executeSuperSteadyFreeTimeData();
    static void executeSuperSteadyHorizontalTimeData();
    static void executeSuperSteadyFullViewTimeData();
    static void executeGravityCorrectionTimeData(bool on);
    static void executeColorCorrectionTimeData(bool on);
    static void executeDefringeTimeData(bool on);
    static void executeOpticalFlowTimeData(bool on);

    using Counter = QString BuriedCounterRecord::*;
    // Stamps one counter of every import record of the current item's first file.
    static void stamp(Counter counter);
};
