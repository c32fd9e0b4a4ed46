/*
 * Tests the skinned message box from its button layout and result codes down to drawn pixels,
 * along with the scripted file dialogs. A script object installed before a box opens supplies the
 * answers in order and records each question, so the modal call returns without a user. Some tests
 * build the form directly with CreateForm and then Setup, to inspect its plugins or render it
 * without a modal loop.
 */
#include "UtilsTestFixture.h"

#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/UiDialogs.h"

#include <QImage>

namespace {

using testsupport::TMessageBoxScript;

// One box type with one answer. The results are 1 for ok, 2 for cancel or closing, 6 for yes and 7
// for no.
struct TBoxCase
{
    const char* Name;
    int Type;
    const char* Answer; // the button clicked ("" closes the box)
    int Result;
    // Visible buttons as "name@left:text", in the order the script reports them, which is not from
    // left to right.
    std::vector<std::string> Shown;
};

// Slots lie 81 apart and fill from the right: one button sits at 162, two at 81 and 162, three at
// 0, 81 and 162.
const std::vector<std::string> OkOnly{"warn_button_ok@162:确定"};
const std::vector<std::string> OkCancel{"warn_button_ok@81:确定", "warn_button_cancle@162:取消"};
// With three buttons the roles shift: warn_button_cancle now means no, and warn_button_ignore
// takes over cancel on the right.
const std::vector<std::string> YesNoCancel{"warn_button_ignore@162:取消", "warn_button_ok@0:是",
                                           "warn_button_cancle@81:否"};
const std::vector<std::string> YesNo{"warn_button_ok@81:是", "warn_button_cancle@162:否"};

// The same button gives different results by type: warn_button_cancle returns 2 in type 1 but 7 in
// types 3 and 4. Closing gives 2 even when ok is the only button on display.
const TBoxCase BoxCases[] = {
    {"OkGivesOk", 0, "warn_button_ok", 1, OkOnly},
    {"OkClosedGivesCancel", 0, "", 2, OkOnly},
    {"OkCancelOk", 1, "warn_button_ok", 1, OkCancel},
    {"OkCancelCancel", 1, "warn_button_cancle", 2, OkCancel},
    {"YesNoCancelYes", 3, "warn_button_ok", 6, YesNoCancel},
    {"YesNoCancelNo", 3, "warn_button_cancle", 7, YesNoCancel},
    {"YesNoCancelCancel", 3, "warn_button_ignore", 2, YesNoCancel},
    {"YesNoCancelClosed", 3, "", 2, YesNoCancel},
    {"YesNoLeftIsYes", 4, "warn_button_ok", 6, YesNo},
    {"YesNoRightIsNo", 4, "warn_button_cancle", 7, YesNo},
};

class MessageBoxTypeTest : public ::testing::TestWithParam<TBoxCase>
{
protected:
    void SetUp() override { UseTestSkin(); }
};

TEST_P(MessageBoxTypeTest, ButtonsAndResult)
{
    const TBoxCase& row = GetParam();
    // Created before the box opens, since DuMessageBox does not return until it has been answered.
    TMessageBoxScript script({row.Answer});
    EXPECT_EQ(DuMessageBox("要继续吗？", "询问", row.Type, 32), row.Result);
    ASSERT_EQ(script.Questions().size(), 1u);
    EXPECT_EQ(script.Questions()[0].ShownButtons, row.Shown);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageBoxTypeTest, ::testing::ValuesIn(BoxCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(MessageBoxTest, QuestionsAreRecordedAsAsked)
{
    UseTestSkin();
    // One answer for each of the two boxes below.
    TMessageBoxScript script({"warn_button_ok", "warn_button_ok"});
    DuMessageBox("第一个", "标题一", 3, 48);
    // A box of type 0 after a box of type 3 shows only the ok button, at 162.
    DuMessageBox("第二个", "标题二", 0, 64);
    ASSERT_EQ(script.Questions().size(), 2u);
    EXPECT_EQ(script.Questions()[0].Text, "第一个");
    EXPECT_EQ(script.Questions()[0].Caption, "标题一");
    EXPECT_EQ(script.Questions()[0].Buttons, 3);
    EXPECT_EQ(script.Questions()[0].Icon, 48);
    EXPECT_EQ(script.Questions()[1].ShownButtons, OkOnly);
}

TEST(MessageBoxTest, TheIconFollowsItsCode)
{
    UseTestSkin();
    struct TRow
    {
        int Icon;
        const char* Image;
    };
    for (const TRow& row :
         {TRow{0, ""}, TRow{16, "cancel"}, TRow{32, "ask"}, TRow{48, "warn"}, TRow{64, "tip"}}) {
        // A new form for each row, so an image set for one code cannot carry over to the next.
        // Code 0 leaves the image empty.
        TFrmwarnWnd box;
        box.CreateForm();
        // The values are text, caption, button type and icon code. CreateForm has to come first,
        // because the plugins filled in here belong to the bound window.
        box.Setup({"文本", "标题", 0, row.Icon});
        EXPECT_EQ(box.GetDuPluginByName("warn_tag")->Image(), row.Image) << row.Icon;
        EXPECT_EQ(box.GetDUiWindow()->Text(), "标题");
        EXPECT_EQ(box.GetDuPluginByName("warn_font")->Text(), "文本");
    }
}

TEST(MessageBoxTest, TheBoxIsDrawnFromTheSkin)
{
    UseTestSkin();
    // The second argument is the base name of the screenshots, numbered from 1, so the first box
    // is saved as message_box_1.png.
    TMessageBoxScript script({"warn_button_cancle", "warn_button_ok"}, "message_box");
    DuMessageBox("删除这 3 封邮件吗？删除后可以在垃圾箱中找回。", "询问", 4, 32);
    DuMessageBox("发送邮件时发生错误：服务器拒绝了收件人 someone@example.com。", "错误", 0, 16);
    const std::filesystem::path shot = testsupport::ShotsFolder() / "message_box_1.png";
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(400, 196));
    // The frame, and the primary button in the accent colour.
    EXPECT_EQ(image.pixelColor(0, 100), QColor("#dde1e6"));
    // The point is x = 236, y = 164. The 81 is the left of the ok button in a box of type 4, and
    // the 5 moves the point inside its edge.
    EXPECT_EQ(image.pixelColor(400 - 16 - 234 + 81 + 5, 196 - 16 - 16), QColor("#2f6fed"));
}

TEST(MessageBoxTest, TheCatchAllShowsAnErrorBox)
{
    UseTestSkin();
    TMessageBoxScript script({"warn_button_ok"});
    // The exception's message becomes the text of the box, under a fixed caption and icon 16; the
    // first argument does not appear in the text.
    GuardUiEntry("测试", [] { throw EQuendleError("出错了"); });
    ASSERT_EQ(script.Questions().size(), 1u);
    EXPECT_EQ(script.Questions()[0].Text, "出错了");
    EXPECT_EQ(script.Questions()[0].Caption, "错误");
    EXPECT_EQ(script.Questions()[0].Icon, 16);
}

} // namespace

namespace {

TEST(MessageBoxTest, TheBoxIsSharpOnAHighDpiScreen)
{
    UseTestSkin();
    TFrmwarnWnd box;
    box.CreateForm();
    box.Setup({"高分辨率", "提示", 0, 64});
    testsupport::TUiTester tester(&box);
    tester.Window()->Flush();
    // Twice the 400 x 196 box in each direction. The ratio is set before rendering so that the
    // canvas draws in logical units and fills the whole image.
    QImage image(800, 392, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    tester.Canvas()->render(&image);
    // The icon is drawn from its SVG at twice the size: its edge is one device pixel wide, with
    // the full colour right inside it.
    const QRect icon = box.GetDuPluginByName("warn_tag")->WindowRect();
    // WindowRect is in logical units, while pixelColor counts device pixels, hence the factor of
    // 2.
    EXPECT_EQ(image.pixelColor(icon.center().x() * 2 - 14, icon.center().y() * 2), QColor("#2f6fed"));
    EXPECT_EQ(image.pixelColor(icon.left() * 2, icon.top() * 2), QColor("#ffffff"));
}

TEST(FileDialogScriptTest, AnswersInOrderAndRecordsTheCaptions)
{
    // Open and save dialogs draw on the same list of answers, and each caption is recorded in the
    // order asked.
    testsupport::TFileDialogScript script({"/tmp/a.eml", ""});
    EXPECT_EQ(DuGetOpenFileName(nullptr, "导入邮件", "/tmp", "邮件 (*.eml)"), "/tmp/a.eml");
    EXPECT_EQ(DuGetSaveFileName(nullptr, "导出邮件", "/tmp", "邮件 (*.eml)"), "");
    EXPECT_EQ(script.Captions(), (std::vector<std::string>{"导入邮件", "导出邮件"}));
}

} // namespace
