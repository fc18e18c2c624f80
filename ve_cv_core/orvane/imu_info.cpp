#include "ve_cv_core/orvane/imu_info.h"

namespace velmor {

void registerImuInfoMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<RsLensMesh>("velmor::RsLensMesh");
        qRegisterMetaType<ImuInfo>("velmor::ImuInfo");
        return true;
    }();
    (void)registered;
}

namespace {
// Programs that link the record get it registered before main().
const int kRegistered = (registerImuInfoMetaTypes(), 0);
} // namespace

} // namespace velmor
