// Base of the runtime classes that load themselves from a schema message and
// save themselves into one.
#pragma once

namespace velmor {

template <typename TProto> class SerializableWithProto {
public:
    virtual void loadFromProto(const TProto& proto) = 0;
    virtual void save2Proto(TProto& proto) = 0;

protected:
    // Objects are always destroyed as their concrete class.
    ~SerializableWithProto() = default;
};

} // namespace velmor
