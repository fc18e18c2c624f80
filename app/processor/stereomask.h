#pragma once
// The stereo mask that darkens the edges of single-lens and VR180 frames when
// the item's mask switch is on. The picture is black where the frame is kept
// and white where it is darkened; one eye's mask in each half.
#include <opencv2/core/mat.hpp>

class QImage;
class QString;

// The mask as the render worker keeps it: four 8-bit channels, zero colour and
// the darkening picture turned round (255 minus its grey) as the fourth
// channel, i.e. the share of the frame that is kept. Empty for a null picture.
cv::Mat stereoMaskFromImage(const QImage& picture);

// The studio's own mask picture (two eyes side by side): kept inside a circle
// round each half's centre, darkened outside it with a soft edge.
QImage builtInStereoMaskPicture(int width = 2048, int height = 1024);

// "stereo_mask.png" in the Resources folder beside the executable's folder
// when there is a readable one, else the built-in picture; logged.
QImage loadStereoMaskPicture();
QString stereoMaskPicturePath();

// What the render thread draws: zero colour with the darkening (255 minus the
// kept share) as alpha, so that drawing it source-over multiplies the frame by
// the kept share. From loadStereoMaskPicture(); empty when there is none.
cv::Mat loadStereoMaskOverlay();
