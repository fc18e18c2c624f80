/*
 * Resets parts of a camera record and moves its gyro-bias estimates to and from text with
 * Boost.Serialization. Both directions go through VisualBiasPart, which points at the two
 * sequences instead of copying them. Saving and loading are separate functions that must handle
 * the same items in the same order: times first, then biases. Errors while reading travel as
 * exceptions up to deserializeFromBinaryString, which turns them into a false result.
 */
#include "ve_cv_core/orvane/orvane_metadata.h"

#include "base/velog.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/split_free.hpp>

#include <sstream>

namespace velmor {
namespace {

// The archived part of the record: each sequence as its size, item version and
// items, the way the library writes a collection. Loading checks each size
// against the length of the text before anything is allocated.
struct VisualBiasPart {
    std::vector<double>* biasTimes;
    std::vector<Eigen::Vector3d>* gyroBiases;
    // Used by loading alone; saving passes 0.
    size_t textLength;
};

template <class Archive, class T> void saveVector(Archive& ar, const std::vector<T>& v)
{
    const boost::serialization::collection_size_type count(v.size());
    ar << BOOST_SERIALIZATION_NVP(count);
    const boost::serialization::item_version_type itemVersion(boost::serialization::version<T>::value);
    ar << BOOST_SERIALIZATION_NVP(itemVersion);
    for (const T& item : v) {
        ar << boost::serialization::make_nvp("item", item);
    }
}

template <class Archive, class T> void loadBoundedVector(Archive& ar, std::vector<T>& v, size_t bound)
{
    boost::serialization::collection_size_type count;
    ar >> BOOST_SERIALIZATION_NVP(count);
    boost::serialization::item_version_type itemVersion(0);
    ar >> BOOST_SERIALIZATION_NVP(itemVersion);
    // Every element takes at least two characters of text.
    if (static_cast<size_t>(count) > bound / 2) {
        throw boost::archive::archive_exception(boost::archive::archive_exception::array_size_too_short);
    }
    v.resize(count);
    for (T& item : v) {
        ar >> boost::serialization::make_nvp("item", item);
    }
}

} // namespace
} // namespace velmor

namespace boost {
namespace serialization {

// Placed in boost::serialization so that the archives find it for Eigen's type. One function
// serves both directions, as & writes or reads depending on the archive.
template <class Archive> void serialize(Archive& ar, Eigen::Vector3d& v, const unsigned int /*version*/)
{
    ar& v[0];
    ar& v[1];
    ar& v[2];
}

template <class Archive> void save(Archive& ar, const velmor::VisualBiasPart& part, const unsigned int /*version*/)
{
    velmor::saveVector(ar, *part.biasTimes);
    velmor::saveVector(ar, *part.gyroBiases);
}

template <class Archive> void load(Archive& ar, velmor::VisualBiasPart& part, const unsigned int /*version*/)
{
    velmor::loadBoundedVector(ar, *part.biasTimes, part.textLength);
    velmor::loadBoundedVector(ar, *part.gyroBiases, part.textLength);
}

} // namespace serialization
} // namespace boost

// Routes the library's single serialize call to save or load above. It stands at global scope
// because the macro opens the boost namespaces itself.
BOOST_SERIALIZATION_SPLIT_FREE(velmor::VisualBiasPart)

namespace velmor {

void OrvaneMetadata::resetRig()
{
    hasRig = false;
    rig.num_cams = 0;
    rig.cams.clear();
}

// The visual bias sequences with their flag, fps, timeOffset and readoutTime are left alone and
// outlive this reset.
void OrvaneMetadata::resetImu()
{
    hasImu = false;
    rollingShutterReady = false;
    needLensShading = 0;
    imuTimes.clear();
    gyro.clear();
    accel.clear();
    imuOrientations.clear();
    exposureTimes.clear();
    exposureDurations.clear();
    exposureScale = false;
    frameTimes.clear();
    frameExposures.clear();
}

void OrvaneMetadata::resetRigAndImu()
{
    resetRig();
    resetImu();
    frameCount = 0;
}

void OrvaneMetadata::resetVideoInfo()
{
    videoInfo = VideoInfo();
}

std::string OrvaneMetadata::serializeToBinaryString() const
{
    std::ostringstream stream;
    {
        // The inner scope ends the archive before str() is taken, since its destructor can still
        // write to the stream.
        boost::archive::text_oarchive archive(stream);
        // The archive only reads through these pointers.
        const VisualBiasPart part { const_cast<std::vector<double>*>(&biasTimes.get()),
            const_cast<std::vector<Eigen::Vector3d>*>(&gyroBiases.get()), 0 };
        archive << part;
    }
    return stream.str();
}

bool OrvaneMetadata::deserializeFromBinaryString(const std::string& text)
{
    // Cleared before reading, so a failed load cannot leave the previous estimates in place.
    biasTimes.clear();
    gyroBiases.clear();
    bool ok = true;
    try {
        std::istringstream stream(text);
        // The constructor already reads the archive header and throws on an empty or foreign text,
        // so it has to be inside the try.
        boost::archive::text_iarchive archive(stream);
        VisualBiasPart part { &biasTimes.write(), &gyroBiases.write(), text.size() };
        archive >> part;
    } catch (const std::exception& e) {
        logE("OrvaneMetadata", __FUNCTION__, __LINE__, "cannot read the gyro-bias archive: %s\n", e.what());
        ok = false;
    }
    // Set after failures too: if the times were read and the biases were not, the flag is true
    // while the call returns false.
    hasVisualBias = !biasTimes.empty();
    return ok;
}

} // namespace velmor
