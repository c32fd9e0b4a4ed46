/*
 * Loads skin files and checks both the resources they yield and the errors they raise. The client
 * skin is checked through the shared manager, while the other cases write small XML files into a
 * temporary folder and pass them to LoadStyleW. Every failure surfaces as an EDuSkinError whose
 * text starts from the path of the skin file, so a broken skin can be traced to its source.
 */
#include "SkinTestFixture.h"

#include "Support/TempDir.h"
#include "Support/TestUtil.h"
#include "Ui/Skin/DuLib.h"

#include <fstream>

namespace {

using testsupport::ErrorOf;

TEST(SkinFileTest, ClientSkinHasItsResourcesAndWindows)
{
    TDuWindowManager& skin = TestSkin();
    TDuResManager& res = skin.ResManager();
    EXPECT_EQ(res.Color("accent"), QColor("#2f6fed"));
    EXPECT_EQ(res.Font("title").pixelSize(), 14);
    for (const char* image :
         {"close", "minimize", "cancel", "ask", "warn", "tip", "mail_read", "mail_unread"}) {
        ASSERT_NE(res.FindImage(image), nullptr) << image;
        EXPECT_FALSE(res.FindImage(image)->IsNull()) << image;
    }
    const TDuStyle* primary = res.FindStyle("btn_primary");
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->Items().size(), 5u);
    // Items keep a fixed order within the style, and the one at index 1 is the hover look.
    // Reordering the items in the skin breaks this check.
    EXPECT_EQ(primary->Items()[1].State, unsigned(dsHover));
    ASSERT_NE(skin.StyleWindow("warn_wnd"), nullptr);
    EXPECT_EQ(skin.StyleWindow("warn_wnd")->Geometry().Width, 400);
    EXPECT_NE(skin.MenuWindowTemplate("test_menu"), nullptr);
    EXPECT_EQ(skin.StyleWindow("no_such_wnd"), nullptr);
}

TEST(SkinFileTest, MissingFileNamesThePath)
{
    // The whole message is compared here, whereas the table below looks for parts of it.
    EXPECT_EQ(ErrorOf<EDuSkinError>([] { LoadStyleW("/nonexistent/Skin/config.xml"); }),
              "皮肤文件(/nonexistent/Skin/config.xml) 不存在");
}

struct TBrokenCase
{
    const char* Name;
    const char* Content;
    const char* Expected; // a part of the error text
};

const TBrokenCase BrokenCases[] = {
    {"NotXml", "<skin>\n<window name=\"w\">\n</skin>\n", "第3行"},
    {"WrongRoot", "<theme/>\n", "根元素应为 <skin>"},
    {"UnknownElement", "<skin>\n\n<widget name=\"x\"/>\n</skin>\n", "第3行: 未知元素 <widget>"},
    {"UnknownKind", "<skin>\n<window name=\"w\">\n  <slider name=\"s\"/>\n</window>\n</skin>\n",
     "第3行: 未知插件类型 <slider>"},
    {"BadNumber", "<skin>\n<window name=\"w\" width=\"wide\"/>\n</skin>\n", "第2行: 属性 width 不是整数"},
    {"UnknownColor", "<skin>\n<style name=\"s\">\n<fill color=\"nope\"/>\n</style>\n</skin>\n",
     "第3行: 颜色 nope 未定义"},
    {"MissingImage", "<skin>\n<image name=\"i\" file=\"none.png\"/>\n</skin>\n", "图片无法读取"},
    {"AbsoluteInclude", "<skin>\n<include file=\"/etc/passwd\"/>\n</skin>\n", "include 需要相对的 file"},
    {"WindowWithoutName", "<skin>\n<window width=\"10\"/>\n</skin>\n", "window 需要 name"},
    {"BadState", "<skin>\n<style name=\"s\">\n<fill state=\"shiny\" color=\"#fff\"/>\n</style>\n</skin>\n",
     "未知状态 shiny"},
};

class BrokenSkinTest : public ::testing::TestWithParam<TBrokenCase>
{
};

TEST_P(BrokenSkinTest, IsAClearErrorNamingTheLine)
{
    testsupport::TempDir dir;
    const std::filesystem::path file = dir / "config.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadStyleW opens the file.
    std::ofstream(file) << GetParam().Content;
    const std::string error = ErrorOf<EDuSkinError>([&] { LoadStyleW(file); });
    // The path and the reason are searched for separately, because the text between them differs
    // from case to case.
    EXPECT_NE(error.find("皮肤文件(" + file.string() + ")"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().Expected), std::string::npos) << error;
}

// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BrokenSkinTest, ::testing::ValuesIn(BrokenCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(SkinFileTest, IncludedFilesAddTheirWindows)
{
    testsupport::TempDir dir;
    // An ofstream creates a file but not its folder, so the folder has to exist first.
    std::filesystem::create_directories(dir / "windows");
    // The colour is defined ahead of the include because the included style refers to it by name.
    // Both files fill one resource manager, so c resolves to #123456 inside windows/a.xml.
    std::ofstream(dir / "config.xml") << "<skin><color name=\"c\" value=\"#123456\"/>"
                                         "<include file=\"windows/a.xml\"/></skin>";
    std::ofstream(dir / "windows" / "a.xml")
        << "<skin><style name=\"s\"><fill color=\"c\"/></style><window name=\"a_wnd\" width=\"5\"/></skin>";
    auto manager = LoadStyleW(dir / "config.xml");
    EXPECT_NE(manager->StyleWindow("a_wnd"), nullptr);
    ASSERT_NE(manager->ResManager().FindStyle("s"), nullptr);
    EXPECT_EQ(manager->ResManager().FindStyle("s")->Items()[0].Color, QColor("#123456"));
}

TEST(SkinFileTest, AnIncludeOfItselfStopsWithAnError)
{
    testsupport::TempDir dir;
    // The file includes itself, so loading could never finish without a limit on the nesting
    // depth; reaching that limit is reported as an error.
    std::ofstream(dir / "config.xml") << "<skin><include file=\"config.xml\"/></skin>";
    EXPECT_NE(ErrorOf<EDuSkinError>([&] { LoadStyleW(dir / "config.xml"); }).find("include 嵌套太深"),
              std::string::npos);
}

} // namespace
