/*
 * Exercises the resource manager on its own and through the shared test skin. Resources are looked
 * up by name and kind together, images load from bitmap files, SVG files or Qt icons, and styles
 * measure text in the font they carry. Loading reports failure through its return value, so a
 * missing file gives false here and no exception.
 */
#include "SkinTestFixture.h"

#include "Support/TempDir.h"
#include "Ui/Skin/DuLib.h"

#include <QApplication>
#include <QStyle>

namespace {

TEST(ResourcesTest, FindOrCreateByNameAndKind)
{
    TDuResManager res;
    EXPECT_EQ(res.FindResource("pic", drkImage), nullptr);
    TDuImage* image = res.FindOrCreateImage("pic");
    EXPECT_EQ(res.FindOrCreateImage("pic"), image);
    EXPECT_EQ(res.FindResource("pic", drkImage), image);
    // The name exists, but as an image: a lookup with the wrong kind finds nothing.
    EXPECT_EQ(res.FindResource("pic", drkStyle), nullptr);
    TDuStyle* style = res.FindOrCreateStyle("pic_style");
    style->AddImageItem("pic", TDuImageMode::Stretch);
    EXPECT_EQ(res.FindResource("pic_style", drkStyle), style);
    ASSERT_EQ(style->Items().size(), 1u);
    EXPECT_EQ(style->Items()[0].ImageName, "pic");
}

TEST(ResourcesTest, ImagesFromFilesAndIcons)
{
    testsupport::TempDir dir;
    QImage png(10, 6, QImage::Format_ARGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(QString::fromStdString((dir / "a.png").string())));
    TDuResManager res;
    auto image = res.CreateImage("a.png");
    ASSERT_TRUE(image->LoadFromFile((dir / "a.png").string()));
    EXPECT_EQ(image->Size(), QSize(10, 6));
    EXPECT_FALSE(res.CreateImage("b")->LoadFromFile((dir / "missing.png").string()));
    auto svg = res.CreateImage("svg");
    ASSERT_TRUE(svg->LoadFromFile((testsupport::SourceFolder() / "resources/Skin/images/ask.svg").string()));
    // The size is logical and the second argument is the pixel ratio, so 64 x 2.0 gives 128 pixels
    // a side.
    EXPECT_EQ(svg->Pixmap(QSize(64, 64), 2.0).size(), QSize(128, 128));
    auto icon = res.CreateImage("icon");
    EXPECT_TRUE(icon->LoadFromIcon(QApplication::style()->standardIcon(QStyle::SP_FileIcon)));
    EXPECT_FALSE(icon->IsNull());
}

TEST(ResourcesTest, AStyleMeasuresTextInItsFont)
{
    const TDuResManager& res = TestSkin().ResManager();
    const int normal = res.TextWidthForStyle("text_body", "今天 9:05");
    const int bold = res.TextWidthForStyle("text_strong", "今天 9:05");
    EXPECT_GT(normal, 40);
    EXPECT_GT(bold, normal);
    EXPECT_EQ(res.TextWidthForStyle("text_body", ""), 0);
    // An unknown style name is no error; the text measures as wide as in text_body.
    EXPECT_EQ(res.TextWidthForStyle("no_such_style", "ab"), res.TextWidthForStyle("text_body", "ab"));
}

} // namespace
