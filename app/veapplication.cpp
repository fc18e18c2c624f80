#include "app/veapplication.h"

#include <atomic>

namespace {
std::atomic<bool> g_vr180Enable { false };
std::atomic<bool> g_vr180Reversed { false };
} // namespace

bool VeApplication::isVR180Enable()
{
    return g_vr180Enable.load();
}
bool VeApplication::isVR180Reversed()
{
    return g_vr180Reversed.load();
}
void VeApplication::setVR180Enable(bool enable)
{
    g_vr180Enable.store(enable);
}
void VeApplication::setVR180Reversed(bool reversed)
{
    g_vr180Reversed.store(reversed);
}
