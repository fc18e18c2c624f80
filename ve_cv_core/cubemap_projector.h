// Cubemap images (CUBEMAP): six cube faces in a 3x2 or 2x3 grid, each face
// linear on its plane or equi-angular (EAC), widened by an expansion factor.
#pragma once

#include "ve_cv_core/projector.h"

#include <map>
#include <memory>

namespace velmor {

// Holds the whole mapping for every layout; the derived classes only choose the grid, the cell
// table and the face curve. initProjectorScale must run before either mapping, since all sizes and
// scales start at 0. Both mappings write their outputs only when they return true.
class Cubemap {
public:
    virtual ~Cubemap() = default;
    virtual void initProjectorScale(float width, float height, float expand, float& scaleX, float& scaleY);
    virtual bool project2Pixel(float x, float y, float z, float& u, float& v) const;
    virtual bool reproject2Point(float u, float v, float& x, float& y, float& z) const;

    float width = 0;
    float height = 0;
    float expandCoef = 0;
    float faceWidth = 0;
    float faceHeight = 0;
    // Pixels from a face's centre to its edge at a = 1, margin excluded: half the face width
    // divided by expandCoef.
    float scaleX = 0;
    float scaleY = 0;

    // One coordinate of a face direction: a constant ±1 or ±A or ±B.
    struct Term {
        char kind; // '1', 'A' or 'B'
        float sign;
    };
    // Grid position of one face and its x, y, z terms. Exactly one of the three is '1', and its
    // index and sign name the face's axis.
    struct Cell {
        int col, row;
        Term t[3];
    };

protected:
    // Taking a reference to an array of six makes a table of any other length a compile error.
    Cubemap(int cols, int rows, bool equiAngular, const Cell (&cells)[6]);

private:
    int cols_, rows_;
    bool eac_;
    Cell cells_[6];
};

class Cubemap_Velmor_3x2 final : public Cubemap {
public:
    Cubemap_Velmor_3x2();
};
class Cubemap_Velmor_2x3 final : public Cubemap {
public:
    Cubemap_Velmor_2x3();
};
class EAC_Velmor_3x2 final : public Cubemap {
public:
    EAC_Velmor_3x2();
};
class EAC_Velmor_2x3 final : public Cubemap {
public:
    EAC_Velmor_2x3();
};
class Cubemap_Facebook_3x2 final : public Cubemap {
public:
    Cubemap_Facebook_3x2();
};

class CubemapCreator {
public:
    explicit CubemapCreator(CubemapParameter_CubemapType type);
    virtual Cubemap* create() = 0;

protected:
    // Protected and not virtual: creators cannot be deleted through the pointers the table holds.
    ~CubemapCreator() = default;
};

template <typename T> class CubemapCreatorImpl final : public CubemapCreator {
public:
    explicit CubemapCreatorImpl(CubemapParameter_CubemapType type)
        : CubemapCreator(type)
    {
    }
    // The caller owns the result; makeCubemap wraps it at once.
    Cubemap* create() override { return new T(); }
};

class CubemapFactory {
public:
    using Table = std::map<CubemapParameter_CubemapType, CubemapCreator*>;
    static void registerImpl(CubemapParameter_CubemapType type, CubemapCreator* creator);
    // Pass true to get the table without adding the built-in creators.
    static Table& getTable(bool skipBuiltIns);
    static std::shared_ptr<Cubemap> makeCubemap(CubemapParameter_CubemapType type);
};

class CubemapProjector final : public Projector {
public:
    bool initFromProto(const ObservationParameter& param) override;
    bool initFromProto(const CubemapParameter& p);
    bool makeProjector(int width, int height, CubemapParameter_CubemapType type, float expand);

    bool forward2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool backward2Point(float u, float v, float& x, float& y, float& z) const override;
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override;
    using Projector::backward2Point;
    using Projector::forward2Pixel;
    // The image always covers all six faces, so there is no window to crop or narrow, and the
    // arguments stay as they were.
    void cropFov2Rect(float&, float&, float&, float&, int&, int&, int&, int&) override { }
    void updateParameters() override { }
    void setFov(float, float, float, float) override { }

    CubemapParameter_CubemapType cubemapType = CubemapParameter::VELMOR_3x2;
    float expandCoef = 0;
    // Null until makeProjector succeeds, whatever cubemapType says; the mappings return false
    // while it is.
    std::shared_ptr<Cubemap> cubemap;
};

} // namespace velmor
