#pragma once
// Application-wide switches read by the pipeline: whether VR180 media are
// enabled and whether their eye order is reversed. Start-up sets them from the
// bundle's configuration; they are plain reads everywhere else.

class VeApplication {
public:
    static bool isVR180Enable();
    static bool isVR180Reversed();
    static void setVR180Enable(bool enable);
    static void setVR180Reversed(bool reversed);
};
