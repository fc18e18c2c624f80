// Where the metadata side file of a video lies.
#include "media_io/metadata/metadatasidecar.h"

#include <gtest/gtest.h>

TEST(Sidecar, PathKeepsEverythingButTheLastExtension)
{
    EXPECT_EQ(velmor::sidecarPathForVideo("/media/VID_1.00.mp4"), "/media/VID_1.00.vedat");
    // Cutting at the first dot would give both videos /m/a.vedat.
    EXPECT_NE(velmor::sidecarPathForVideo("/m/a.1.mp4"), velmor::sidecarPathForVideo("/m/a.2.mp4"));
    EXPECT_EQ(velmor::sidecarPathForVideo("/m/clip.MOV"), "/m/clip.vedat");
    // A dot in a directory name starts no extension; cutting there would give /m.vedat.
    EXPECT_EQ(velmor::sidecarPathForVideo("/m.d/clip"), "/m.d/clip.vedat");
    // Nor does a name's leading dot.
    EXPECT_EQ(velmor::sidecarPathForVideo("/m/.hidden"), "/m/.hidden.vedat");
}
