// The bundled sample is what its ASCII-art source says, and the 4x picture beside it in the
// README is what the program makes of it today: the same pixels, and the same bytes (no chunk
// the program would not write). The bytes depend on the deflate engine: a build with another
// engine than the default skips the byte comparison.
#include "imageio/deflate_engine.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace lumnex_test {
namespace {

const std::string assets = LUMNEX_ASSETS_DIR;

TEST(SampleAsset, PngMatchesItsAsciiArtSource)
{
    ScratchFolder dir;
    std::string command = std::string(LUMNEX_SAMPLE_PNG_BINARY) + " " + assets + "/sample.txt " + (dir / "sample.png");
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_TRUE(decode_png(dir / "sample.png").image == decode_png(assets + "/sample.png").image);
}

TEST(SampleAsset, MagnifiedPictureIsCurrent)
{
    ScratchFolder dir;
    RunResult run = run_lumnex({assets + "/sample.png", dir / "sample-4x.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_TRUE(decode_png(dir / "sample-4x.png").image == decode_png(assets + "/sample-4x.png").image)
        << "regenerate it: lumnex --overwrite assets/sample.png assets/sample-4x.png";
}

TEST(SampleAsset, MagnifiedPictureIsTheProgramsOutputByteForByte)
{
    // The bytes are the deflate engine's: the samples are the default build's, igzip's.
    const std::string engine = lumnex_io::deflate_engine_name(lumnex_io::Compression::standard);
    if (engine != "ISA-L igzip")
        GTEST_SKIP() << "the bundled samples were compressed by igzip; this build uses " << engine;
    ScratchFolder dir;
    RunResult run = run_lumnex({assets + "/sample.png", dir / "sample-4x.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_TRUE(read_bytes(dir / "sample-4x.png") == read_bytes(assets + "/sample-4x.png"))
        << "regenerate it: lumnex --overwrite assets/sample.png assets/sample-4x.png";
}

} // namespace
} // namespace lumnex_test
