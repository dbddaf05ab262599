// Overlap, edge tiles, names, manifests, tile shapes and posters through the batch command,
// each tile compared with ImageMagick's crop of the source.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "split_command.h"

namespace {

using namespace tessellor::cli::test;

// One word for the shell (std::quoted would be found for std::string otherwise).
std::string word(const std::string& text) {
    return tessellor::cli::test::quoted(text);
}

class TileOptionsTest : public TessellorSplitTest {
protected:
    void SetUp() override {
        TessellorSplitTest::SetUp();
        // 203 x 157 of noise-like colour, 8 bits a sample: no two neighbours alike.
        ASSERT_EQ(shell("convert -size 203x157 -seed 7 plasma:fractal -depth 8 PNG24:" +
                        word(path("pic.png")))
                      .status,
                  0);
    }

    // Pixels that differ between two pictures, or -1 when they cannot be compared.
    long differing(const std::string& a, const std::string& b) {
        const Result result =
            shell("compare -metric AE " + word(a) + " " + word(b) + " null: 2>&1");
        try {
            return std::stol(result.out);
        } catch (const std::exception&) {
            return -1;
        }
    }

    // The source's `crop` (WxH+X+Y), padded with white to `size` (WxH).
    std::string sourceCrop(const std::string& crop, const std::string& size) {
        const std::string file = path("crop-" + crop + ".png");
        shell("convert " + word(path("pic.png")) + " -crop " + crop +
              " +repage -background white -extent " + size + " PNG24:" + word(file));
        return file;
    }

    std::string lines(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += path("out") + "/" + name + "\n";
        return text;
    }
};

// Padding is clear where the tile keeps alpha, white where it cannot or is plain; a poster's
// tiles say the resolution that prints each on one sheet.
TEST_F(TileOptionsTest, PaddingIsClearWhereTilesKeepAlphaAndPostersCarryTheirResolution) {
    ASSERT_EQ(shell("convert -size 50x30 gradient:'rgba(255,0,0,1)'-'rgba(0,0,255,0.5)' " +
                    word(path("clear.png")))
                  .status,
              0);
    const struct {
        const char* arguments;
        const char* tile;
        const char* corner;  // the padded corner: 0 clear, 1 white
    } cases[] = {
        {"size 32x32 --edges pad", "clear-2.png", "0"},
        {"size 32x32 --edges pad --format tif", "clear-2.tif", "0"},
        {"size 32x32 --edges pad --plain", "clear-2.png", "1"},
        {"size 32x32 --edges pad --format jpg", "clear-2.jpg", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::filesystem::remove_all(m_dir / "out");
        const Result result = run(std::string(c.arguments) + " --output " + word(path("out")) +
                                  " " + word(path("clear.png")));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string tile = path("out/") + c.tile;
        // JPEG's white may come back a level off.
        const Result corner = shell("convert " + word(tile) +
                                    " -format '%[fx:p{31,31}.a==0?0:(p{31,31}.r>0.98&&"
                                    "p{31,31}.g>0.98&&p{31,31}.b>0.98?1:2)]' info:");
        EXPECT_EQ(corner.out, c.corner);
    }

    // 203 px across 2 A4 sheets with 5 mm of glue: 104 px on 210 mm would be 12.58 dpi, which a
    // JPEG or BMP cannot store; 107 px at 13.
    std::filesystem::remove_all(m_dir / "out");
    const Result poster = run("paper A4 --across 2 --glue 5 --plain --output " + word(path("out")) +
                              " " + word(path("pic.png")));
    ASSERT_EQ(poster.status, 0) << poster.err;
    EXPECT_EQ(shell("convert " + word(path("out/pic-1.png")) +
                    " -units PixelsPerInch -format '%[fx:round(resolution.x*100)]' info:")
                  .out,
              "1300");
}

TEST_F(TileOptionsTest, TilesAreTheSourceCropsTheOptionsAskFor) {
    const struct {
        const char* arguments;
        int count;
        const char* tile;  // one tile of the run
        const char* size;  // its size
        const char* crop;  // the part of the source it holds; the rest is white
    } cases[] = {
        {"size 64x48 --overlap 9 --edges pad --name {base}_{row}_{col}", 16, "pic_1_1.png", "73x57",
         "73x57+0+0"},
        {"size 64x48 --overlap 9 --edges pad --name {base}_{row}_{col}", 16, "pic_4_4.png", "73x57",
         "11x13+192+144"},
        {"size 64x48 --overlap 9 --edges pad --name {base}_{row}_{col}", 16, "pic_2_3.png", "73x57",
         "73x57+128+48"},
        {"size 64x48 --edges drop", 9, "pic-9.png", "64x48", "64x48+128+96"},
        {"size 64x48 --edges keep", 16, "pic-16.png", "11x13", "11x13+192+144"},
        {"size 64x48 --overlap 8 --both-sides", 16, "pic-06.png", "80x64", "80x64+56+40"},
        {"size 64x48 --overlap 8 --both-sides --name {x}_{y}", 16, "56_40.png", "80x64",
         "80x64+56+40"},
        {"grid 3x3 --crop-to 1:1", 9, "pic-5.png", "52x52", "52x52+75+52"},
        {"grid 3x3 --crop-to 3:4", 9, "pic-1.png", "39x52", "39x52+43+0"},
        {"grid 3x3 --crop-to 3:4 --overlap 4", 9, "pic-5.png", "43x56", "43x56+82+52"},
        // Two A4 sheets across at a whole 13 dpi: 104 px of picture and 3 of glue each, 152 px
        // high.
        {"paper A4 --across 2 --glue 5", 4, "pic-1.png", "107x152", "107x152+0+0"},
        {"paper A4 --across 2 --glue 5", 4, "pic-4.png", "107x152", "99x8+104+149"},
        // 297 x 210 mm at 15 dpi: 175 x 124 px, 6 of them glue.
        {"paper a4 --landscape --dpi 15 --glue 10", 4, "pic-2.png", "175x124", "34x124+169+0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::filesystem::remove_all(m_dir / "out");
        const Result result = run(std::string(c.arguments) + " --output " + word(path("out")) +
                                  " " + word(path("pic.png")));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), c.count);
        const std::string tile = path("out/") + c.tile;
        ASSERT_NE(result.out.find(tile + "\n"), std::string::npos) << result.out;
        EXPECT_EQ(differing(tile, sourceCrop(c.crop, c.size)), 0) << c.tile;
    }
}

TEST_F(TileOptionsTest, AManifestAloneRebuildsTheSource) {
    const Result result = run("size 50x40 --overlap 7 --both-sides --edges pad --manifest " +
                              word(path("tiles.csv")) + " --output " + word(path("out")) + " " +
                              word(path("pic.png")));
    ASSERT_EQ(result.status, 0) << result.err;
    std::ifstream in(path("tiles.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "source,tile,x,y,width,height,row,column");
    // What a script would do: paste the picture part of every tile where the manifest says.
    std::string command = "convert -size 203x157 xc:black";
    std::string written;
    int rows = 0;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string source, tile, x, y, width, height, row, column;
        for (std::string* field : {&source, &tile, &x, &y, &width, &height, &row, &column})
            std::getline(fields, *field, ',');
        EXPECT_EQ(source, path("pic.png"));
        written += tile + "\n";
        command += " \\( " + word(tile) + " -crop " + width + "x" + height + "+0+0 +repage \\)" +
                   " -geometry +" + x + "+" + y + " -composite";
        ++rows;
    }
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(written, result.out);
    ASSERT_EQ(shell(command + " PNG24:" + word(path("rebuilt.png"))).status, 0);
    EXPECT_EQ(differing(path("rebuilt.png"), path("pic.png")), 0);

    // A second run never writes over the manifest, and cuts nothing.
    std::ifstream before(path("tiles.csv"));
    const std::string kept(std::istreambuf_iterator<char>(before), {});
    const Result again = run("size 50x40 --manifest " + word(path("tiles.csv")) + " --output " +
                             word(path("out2")) + " " + word(path("pic.png")));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(
        again.err.find("Cannot create the manifest \"" + path("tiles.csv") + "\". File exists"),
        std::string::npos)
        << again.err;
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "out2"));
    std::ifstream after(path("tiles.csv"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), kept);
}

TEST_F(TileOptionsTest, DefaultRunsNameAndCutAsBefore) {
    const Result result =
        run("size 100x100 --output " + word(path("out")) + " " + word(path("pic.png")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, lines({"pic-1.png", "pic-2.png", "pic-3.png", "pic-4.png", "pic-5.png",
                                 "pic-6.png"}));
    EXPECT_EQ(differing(path("out/pic-6.png"), sourceCrop("3x57+200+100", "3x57")), 0);
}

TEST_F(TileOptionsTest, OptionsOutsideTheirModeOrRangeAreUsageErrors) {
    for (const std::string arguments :
         {"size 3x4 --edges maybe", "grid 3x4 --edges pad", "grid 3x3 --crop-to 2:3",
          "size 3x3 --crop-to 1:1", "grid 3x3 --name {base}", "grid 3x3 --name a/{n}",
          "grid 3x3 --name {nr}", "grid 3x3 --overlap -1", "paper A5 --across 2", "paper A4",
          "paper A4 --across 2 --dpi 300", "paper A4 --across 2 --glue 210",
          "paper A4 --across 2 --overlap 3", "paper 0x100 --across 2", "grid 3x3 --glue 5",
          "size 3x3 --across 2", "grid 3x3 --manifest=", "grid 3x3 --existing keep",
          "grid 3x3 --existing"}) {
        const Result result =
            run(arguments + " --output " + word(path("out")) + " " + word(path("pic.png")));
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_NE(result.err.find("Usage:"), std::string::npos) << arguments;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out"));
}

// Tiles larger than their format holds: refused from the options alone where they decide it, and
// otherwise for each picture before it is cut; never an error of the encoder after a long run.
TEST_F(TileOptionsTest, TilesLargerThanTheirFormatHoldsAreRefused) {
    const struct {
        const char* arguments;
        int status;
        const char* error;
    } cases[] = {
        {"size 999999999x1 --edges pad --format jpg", 2,
         "Tiles of 999999999x1 are more than --format jpg holds: a JPEG tile is at most 65,500 "
         "pixels each way"},
        {"size 65500x1 --edges pad --overlap 1 --format jpg", 2,
         "Tiles of 65500x1 with --overlap 1 are more than --format jpg holds: a JPEG tile is at "
         "most 65,500 pixels each way"},
        {"paper A4 --dpi 10000 --format gif", 2,
         "Sheets of 82,677 x 116,929 pixels at --dpi 10000 are more than --format gif holds: a "
         "GIF tile is at most 65,535 pixels each way"},
        {"size 70000x1 --edges pad", 1,
         "Cannot cut \"PIC\" into tiles of 70000 x 1 pixels: its tiles would be padded 69,797 "
         "pixels past the picture, and padding reaches at most 65,536 pixels."},
        {"size 999999999x1 --edges pad --format gif --snap-blocks", 1,
         "Cannot cut \"PIC\" into tiles of 999999999 x 1 pixels: its tiles would be up to "
         "999,999,999 x 1 pixels, and a GIF tile is at most 65,535 pixels each way."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = run(std::string(c.arguments) + " --output " + word(path("out")) +
                                  " " + word(path("pic.png")));
        EXPECT_EQ(result.status, c.status) << result.err;
        std::string error = c.error;
        if (const auto at = error.find("PIC"); at != std::string::npos)
            error.replace(at, 3, path("pic.png"));
        EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(!std::filesystem::exists(m_dir / "out") ||
                    std::filesystem::is_empty(m_dir / "out"));
    }
    // Kept inside the picture, the same tiles are as small as the picture.
    const Result kept = run("size 999999999x1 --format jpg --output " + word(path("out")) + " " +
                            word(path("pic.png")));
    EXPECT_EQ(kept.status, 0) << kept.err;
}

}  // namespace
