// One image (an OpenCV matrix) that travels as a DatumProto, one bytes
// element per image row.
#pragma once

#include "ve_cv_core/serializable.h"
#include "ve_cv_core/velmor.pb.h"

#include <opencv2/core/mat.hpp>

#include <unordered_set>

namespace velmor {

class Datum : public SerializableWithProto<DatumProto> {
public:
    Datum();
    // Shares the image's pixels; counted in the instance set.
    explicit Datum(cv::Mat& image);
    // Decodes the message; counted in the instance set.
    explicit Datum(const DatumProto& proto);
    Datum(const Datum& other);
    ~Datum();

    Datum& operator=(const Datum& other);
    Datum& operator=(cv::Mat& image);

    void set_mat(cv::Mat& image, bool flag = false);
    const cv::Mat& readonly_mat() const { return mat; }
    cv::Mat& mutable_mat() { return mat; }

    cv::Size size() const { return mat.size(); }
    int type() const { return mat.type(); }
    int depth() const { return mat.depth(); }
    bool empty() const { return mat.empty(); }

    // Deep copy into rect of this image when rect has a positive size (the
    // image must already hold it), else of the whole source.
    void copyFrom(const Datum& source, const cv::Rect& rect = cv::Rect());
    void copyFrom(const cv::Mat& source, const cv::Rect& rect = cv::Rect());
    void copyTo(cv::Mat& out) const;
    void copyTo(cv::Mat& out, const cv::Mat& mask) const;
    Datum clone() const;
    void convertTo(Datum& out, int type) const;
    void setTo(const cv::Scalar& value, const Datum& mask);
    void setTo(const cv::Scalar& value, const cv::Mat& mask);
    void create(const cv::Size& size, int type);
    void create(int rows, int cols, int type);
    void release() { mat.release(); }
    void release_mat() { mat.release(); }

    // Addresses of the datums made from an image or a message and not yet
    // destroyed. The returned set is a snapshot.
    static std::unordered_set<const Datum*> getInstances();
    static int countInstance();

    static void cvtDatumProto2Mat(const DatumProto& proto, cv::Mat& image);
    static void cvtMat2DatumProto(const cv::Mat& image, DatumProto& proto);

    void loadFromProto(const DatumProto& proto) override;
    void save2Proto(DatumProto& proto) override;

    cv::Mat mat;

private:
    void registerInstance();
};

} // namespace velmor
