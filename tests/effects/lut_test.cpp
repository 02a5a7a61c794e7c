/*
 * Checks the colour table filter on three roads: inside the whole pipeline, as a stage with its
 * own GL context, and on the CPU alone. The expected bytes come from ffmpeg or from a picture
 * worked out by hand. Other tests cover how tables are read, refused and kept, and what a stage
 * does when a GL call fails or the context changes. Each road reports its own status text, which
 * is checked because a fall-back to the CPU would give much the same picture.
 */
#include "effects/effect_pipeline.h"
#include "support/effect_files.h"
#include "support/gl_faults.h"
#include "support/key_scenes.h"

#include <QProcess>

#include <map>

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;
using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

constexpr int kPatch = 16;

/// Flat squares of many colours.
cv::Mat patches()
{
    cv::Mat colours(10, 12, CV_8UC3);
    // The seed is fixed, so each call paints the same picture. Random values stay within 4 to 251;
    // the two patches set below add pure black and white.
    cv::RNG(1).fill(colours, cv::RNG::UNIFORM, 4, 252);
    colours.at<cv::Vec3b>(0) = {0, 0, 0};
    colours.at<cv::Vec3b>(1) = {255, 255, 255};
    cv::resize(colours, colours, {}, kPatch, kPatch, cv::INTER_NEAREST);
    return bgrToNv12(colours);
}

/// The Y, U and V bytes at the middle of every patch. At their edges, each road treats chroma in its own way.
cv::Mat middles(const cv::Mat& nv12)
{
    cv::Mat1b samples;
    const int height = nv12.rows * 2 / 3;
    // Half a patch in, at x = y = 8 of a picture 160 high, the Y byte is at row 8, U at row 164,
    // column 8, and V beside it in column 9. Steps of 16 keep x even, so that U and V never swap.
    for (int y = kPatch / 2; y < height; y += kPatch) {
        for (int x = kPatch / 2; x < nv12.cols; x += kPatch) {
            for (const cv::Point at : {cv::Point(x, y), {x, height + y / 2}, {x + 1, height + y / 2}})
                samples.push_back(nv12.at<uchar>(at));
        }
    }
    return samples;
}

cv::Mat filteredByFfmpeg(const cv::Mat& nv12, const std::string& table)
{
    const QString filter = "scale=in_color_matrix=bt601:in_range=tv:%2,format=rgb24,lut3d=file=%1:interp=trilinear,"
                           "scale=out_color_matrix=bt601:out_range=tv:%2,format=nv12";
    const int height = nv12.rows * 2 / 3;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-f", "rawvideo", "-pix_fmt", "nv12", "-s", QString("%1x%2").arg(nv12.cols).arg(height),
                            "-i", "-", "-vf", filter.arg(table.c_str(), "flags=neighbor+accurate_rnd+full_chroma_int"),
                            "-f", "rawvideo", "-"});
    // One byte per element, so total() is the size in bytes, as long as the rows have no gaps.
    ffmpeg.write(nv12.ptr<char>(), static_cast<qint64>(nv12.total()));
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(-1);
    return imageOf(ffmpeg.readAllStandardOutput(), nv12.cols, height);
}

cv::Mat padded(const cv::Mat& nv12, int padding)
{
    cv::Mat wider;
    // The result is a view into this wider picture, so its rows lie further apart than they are
    // wide, and it keeps that memory alive.
    cv::copyMakeBorder(nv12, wider, 0, 0, 0, padding, cv::BORDER_CONSTANT);
    return wider.colRange(0, nv12.cols);
}

struct LutTest : testing::Test {
    LutTest() { cpu.setGpuEnabled(false); }

    void expectOnEveryRoad(const cv::Mat& nv12, const std::string& table, float intensity, const cv::Mat& expected)
    {
        AnalysisInput input = inputOf(padded(nv12, 6));
        input.filterPath = table;
        input.filterIntensity = intensity;
        input.structuralRevision = ++revision;
        for (const auto& [result, status] : {std::pair<StageFrame, QString>{chain.process(input, {}), "ok_gl_lut"},
                                             {own.processNv12(table, intensity, input.nv12()), "ok_gl_lut_filter"},
                                             {cpu.processNv12(table, intensity, input.nv12()), "ok_cpu_lut_filter"}}) {
            EXPECT_EQ(result.status, status);
            EXPECT_LE(difference(middles(imageOf(result)), middles(expected)), kColourTolerance) << qPrintable(status);
        }
    }

    EffectFiles files;
    EffectPipeline chain;
    LutFilterStage own;
    LutFilterStage cpu;
    std::uint64_t revision = 0;
};

TEST_F(LutTest, EveryRoadMatchesFfmpeg)
{
    const struct {
        int size;
        ColourTable table;
        float intensity;
    } cases[] = {
        // Tells trilinear interpolation from any other.
        {2, [](double r, double g, double b) { return cv::Vec3d(r * g, g * b, b * r); }, 1},
        {17, [](double r, double g, double b) { return cv::Vec3d(r, g, b); }, 1},
        {17, warmTable, 1.7f},
        {33, negativeTable, 0.3f},
        {64, warmTable, 1},
    };
    for (const auto& [size, table, intensity] : cases) {
        // expectOnEveryRoad raises revision, so each case gets file names of its own. That matters
        // because the pipeline does not read a table again from a path it has already read.
        const QString name = QString::number(revision);
        SCOPED_TRACE(revision);
        // The reference filter is given no intensity, so it is blended into the table: at 0.3 an
        // entry of 0 for an input of 1 becomes 0.7. Trilinear interpolation reproduces the
        // identity exactly, so this equals a blend after the lookup. Intensities above 1 count as
        // 1, as with 1.7.
        const double weight = std::min(intensity, 1.0f);
        const std::string blended = files.cube(name + "-blended.cube", size, [&](double r, double g, double b) {
            return table(r, g, b) * weight + cv::Vec3d(r, g, b) * (1 - weight);
        });
        expectOnEveryRoad(patches(), files.cube(name + ".cube", size, table), intensity,
                          filteredByFfmpeg(patches(), blended));
    }
}

TEST_F(LutTest, ReadsALooselyWrittenTableAndHonoursItsDomain)
{
    const std::string table =
        files.write("loose.cube", "TITLE \"a # b\"\r\nDOMAIN_MIN 0.25 0 .5\r\n\r\n  LUT_3D_SIZE\t2 # points\r\n"
                                  "DOMAIN_MAX 0.75 +0.5 1e0\n1e-60 0 0\n1 0 0\n0 1 0\n1  1\t0\n# blue\n"
                                  "0 0 1\n1 0 1\n0 1 1\n1 1 1");
    // Red 96/255 = 0.376 lies a quarter of the way from 0.25 to 0.75 and gives about 64. Green
    // 0.784 is above its limit of 0.5 and gives 255; blue 0.157 is below 0.5 and gives 0. The rows
    // form the identity, with red changing fastest, and 1e-60 has to pass as zero.
    expectOnEveryRoad(bgrToNv12(flat(rgb(96, 200, 40))), table, 1, bgrToNv12(flat(rgb(64, 255, 0))));
}

TEST_F(LutTest, ABadTableLeavesThePictureAloneUntilItIsMended)
{
    // Size 2 calls for 2 x 2 x 2 = 8 rows, one more than this, so a case can add a bad eighth row
    // and differ from a good table in that alone.
    const QByteArray rows = QByteArray("0 0 0\n").repeated(7);
    const QByteArray good = "LUT_3D_SIZE 2\n" + rows + "0 0 0\n";
    // Among the less plain ones: sizes 1 and 65 are just outside the accepted range, 1e39 is
    // beyond a float, DOMAIN_MAX 1 0 1 leaves green no range above its minimum of 0, and a byte
    // order mark is refused.
    const QByteArray invalid[] = {
        "",
        "LUT_3D_SIZE 2\n" + rows,
        good + "0 0 0\n",
        good + "LUT_3D_SIZE 2\n",
        "0 0 0\nLUT_3D_SIZE 2\n" + rows,
        "LUT_3D_SIZE 1\n0 0 0\n",
        "LUT_3D_SIZE 65\n" + QByteArray("0 0 0\n").repeated(65 * 65 * 65),
        "LUT_3D_SIZE 2 points\n" + rows + "0 0 0\n",
        "LUT_3D_SIZE 2\n" + rows + "0 0 nan\n",
        "LUT_3D_SIZE 2\n" + rows + "0 0 1e39\n",
        "LUT_3D_SIZE 2\n" + rows + "0 0\n",
        "LUT_3D_SIZE 2\n" + rows + "0 0 0 0\n",
        "LUT_3D_SIZE 2\n" + rows + "0 0 0,5\n",
        "DOMAIN_MAX 1 0 1\n" + good,
        "LUT_3D_INPUT_RANGE 0 1\n" + good,
        "\xEF\xBB\xBF" + good,
        QByteArray(4096, '\0'),
    };
    std::vector<std::pair<std::string, QString>> cases{
        {files.path("late.cube"), "lut_filter_file_not_found"},
        {files.path("."), "lut_filter_file_not_found"},
        {files.write("1d.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"), "lut_filter_unsupported_cube"},
        {files.write("huge.cube", good + '#'), "lut_filter_invalid_cube"},
    };
    // Grows the last entry to 8 GiB, so this must run before the loop appends more. The table at
    // its start is complete and the # turns the rest into a comment, which leaves the size as the
    // reason to refuse it.
    ASSERT_TRUE(QFile::resize(cases.back().first.c_str(), qint64{1} << 33));
    for (const QByteArray& text : invalid)
        cases.emplace_back(files.write(QString::number(cases.size()), text), "lut_filter_invalid_cube");

    AnalysisInput input = inputOf(noise());
    input.filterIntensity = 1;
    for (const auto& [path, status] : cases) {
        input.filterPath = path;
        const EffectStageResult result = chain.process(input, {});
        EXPECT_EQ(result.status, status) << path;
        EXPECT_EQ(result.reason, "shared:" + status);
        EXPECT_EQ(difference(imageOf(result), input.nv12Frame), 0);
    }

    input.filterPath = files.path("late.cube");
    // A failure is not remembered: once the file exists, the same path works. A table that was
    // read is kept, though, even when the file and the revision change; its rows are all zero,
    // hence the black picture.
    EXPECT_EQ(chain.process(input, {}).status, "lut_filter_file_not_found");
    files.write("late.cube", good);
    EXPECT_EQ(chain.process(input, {}).status, "ok_gl_lut");
    files.write("late.cube", "not read again");
    ++input.structuralRevision;
    EXPECT_EQ(difference(imageOf(chain.process(input, {})), bgrToNv12(flat({}, {64, 48}))), 0);
}

TEST_F(LutTest, RefusesOnlyABadPicture)
{
    const std::string table = files.cube("table.cube", 2, negativeTable);
    const AnalysisInput input = inputOf(noise());
    EXPECT_EQ(own.processNv12({}, 0, input.nv12()).status, "lut_filter_path_empty");
    // NaN is neither above nor below zero, so a plain test for intensity <= 0 would let it
    // through.
    for (const float intensity : {0.0f, -1.0f, std::nanf("")}) {
        const StageFrame result = own.processNv12(table, intensity, input.nv12());
        EXPECT_EQ(result.status, "ok_lut_filter_bypassed");
        EXPECT_EQ(difference(imageOf(result), input.nv12Frame), 0);
    }
    const StageFrame odd = own.processNv12(table, 1, {input.nv12Frame.data, 63, 48, 64});
    EXPECT_EQ(odd.status, "lut_filter_invalid_nv12_frame");
    EXPECT_FALSE(odd.valid);
}

TEST_F(LutTest, TheCpuTakesOverFromAFailingContext)
{
    const std::string table = files.cube("table.cube", 2, negativeTable);
    const AnalysisInput input = inputOf(padded(gradient(), 3));
    const cv::Mat expected = bgrToNv12(~nv12ToBgr(gradient()));
    // The fault is a temporary that ends with the full call, so it affects one picture only.
    const auto statusOf = [&](LutFilterStage& stage, const Fault& = {}) {
        const StageFrame result = stage.processNv12(table, 1, input.nv12());
        EXPECT_LE(difference(imageOf(result), expected), kColourTolerance);
        return result.status;
    };

    LutFilterStage broken;
    // A program that failed to link is not tried again, so this stage stays on the CPU; a failed
    // readback, further down, costs only the one picture.
    EXPECT_EQ(statusOf(broken, failLink(1)), "ok_cpu_lut_filter");
    EXPECT_EQ(statusOf(broken), "ok_cpu_lut_filter");

    EXPECT_EQ(statusOf(own), "ok_gl_lut_filter");
    EXPECT_EQ(statusOf(own, interpose(gl.ReadPixels, [](auto...) { raiseGlError(); })), "ok_cpu_lut_filter");
    EXPECT_EQ(statusOf(own), "ok_gl_lut_filter");
}

TEST_F(LutTest, BuildsItsObjectsAgainInAnotherContext)
{
    QString status;
    ASSERT_TRUE(own.prepareForPipeline(files.cube("table.cube", 2, negativeTable), status));
    const AnalysisInput input = inputOf(gradient());
    // Each round ends its context while the stage lives on, so the second round works only if the
    // GL objects are built again.
    for (int round = 0; round < 2; ++round) {
        EffectGpuFrameContext context;
        GpuFrameView uploaded;
        GpuFrameView filtered;
        effects::runtime::Nv12Readback readback;
        ASSERT_TRUE(context.beginFrame(input.nv12(), uploaded, status));
        EXPECT_FALSE(own.processShared(context, 1, {}, filtered, status));
        EXPECT_EQ(status, "lut_filter_gl_shared_input_invalid");
        ASSERT_TRUE(own.processShared(context, 1, uploaded, filtered, status));
        ASSERT_TRUE(context.readFinalNv12(filtered, false, {}, {}, readback, status));
        EXPECT_LE(difference(imageOf(readback.nv12, 64, 48), bgrToNv12(~nv12ToBgr(gradient()))), kColourTolerance);
    }
}

TEST_F(LutTest, LeavesNeitherItsTableNorItsProgramBoundForTheNextStage)
{
    // What is bound where, as far as the calls in between tell.
    GLenum unit = GL_TEXTURE0;
    std::map<GLenum, GLuint> textures;
    GLuint program = 0;
    // The three recorders pass every call on to the driver. They are declared after the variables
    // they write to, and so let go of before those; the context, declared later still, is torn
    // down while they listen.
    const Fault units = interpose(gl.ActiveTexture, [&](auto real, GLenum next) { real(unit = next); });
    const Fault binds = interpose(
        gl.BindTexture, [&](auto real, GLenum target, GLuint texture) { real(target, textures[unit] = texture); });
    const Fault uses = interpose(gl.UseProgram, [&](auto real, GLuint next) { real(program = next); });

    QString status;
    ASSERT_TRUE(own.prepareForPipeline(files.cube("table.cube", 2, negativeTable), status));
    EffectGpuFrameContext context;
    GpuFrameView uploaded;
    GpuFrameView filtered;
    ASSERT_TRUE(context.beginFrame(inputOf(gradient()).nv12(), uploaded, status));
    ASSERT_TRUE(own.processShared(context, 1, uploaded, filtered, status));
    EXPECT_EQ(textures[GL_TEXTURE2], 0u);
    EXPECT_EQ(program, 0u);
    // No readback follows to finish the frame.
    context.endFrame();
}

} // namespace
} // namespace rerovo_vuz::test
