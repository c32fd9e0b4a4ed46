/*
 * Tests the window wrapper that routes skin notifications to registered handlers, and the form
 * base class built around it. A notification is matched by plugin name and code, first against
 * exact registrations and then against wildcard ones. Some tests call the dispatch method
 * directly, others click through a shown widget so that the whole path is covered. The form tests
 * cover the choice of style window, placement, and images and styles added at run time.
 */
#include "UtilsTestFixture.h"

#include "Platform/Lookup3.h"
#include "Support/TestUtil.h"
#include "Ui/Skin/DuLib.h"

namespace {

using testsupport::ErrorOf;

class DuWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skin has to be in place first, because Init looks up test_wnd in it and raises when
        // the name is unknown.
        UseTestSkin();
        FWindow.Init(&FHost, "test_wnd");
    }
    // Calls the dispatch directly, without a shown window or an event loop. An exception from a
    // handler would therefore not pass through the canvas, which is why the test for raising
    // handlers uses a real click.
    void Raise(const std::string& aName, int aCode)
    {
        TDuNotify notify{aCode, 0, 0};
        FWindow.DirectUiNotifyProc(FWindow.GetDuPluginByName(aName), &notify);
    }
    // Builds a handler that logs tag, plugin name and numeric code, such as "exact:btn_ok:13". The
    // tag is captured by value because the handler outlives this call.
    TDirectUiNotifyEventProc Record(const std::string& aTag)
    {
        return [this, aTag](TDuPlugin* aPlugin, TDuNotify* aNotify) {
            FCalls.push_back(aTag + ":" + aPlugin->Name() + ":" + std::to_string(aNotify->uMsg));
        };
    }

    // Declared before FWindow, so it is built earlier and destroyed later than the wrapper that
    // holds its address.
    QWidget FHost;
    TDuWindow FWindow;
    std::vector<std::string> FCalls;
};

TEST_F(DuWindowTest, InitBindsTheStyleWindowAndFindsItsRoot)
{
    ASSERT_NE(FWindow.DUiWindow(), nullptr);
    EXPECT_EQ(FWindow.DUiWindow()->Name(), "test_wnd");
    EXPECT_EQ(FWindow.WinHandle(), &FHost);
    // A failed lookup raises instead of giving null, so callers can use the result without a
    // check.
    EXPECT_EQ(ErrorOf<EQuendleError>([this] { FWindow.GetDuPluginByName("no_such"); }),
              "不能获取插件（no_such）");
    // The third argument is the sibling to clone after. With btn_ok there instead of a child of
    // the list, the clone fails and raises.
    EXPECT_EQ(ErrorOf<EQuendleError>([this] {
                  FWindow.DuPluginClone(FWindow.GetDuPluginByName("row_"),
                                        FWindow.GetDuPluginByName("list_a"),
                                        FWindow.GetDuPluginByName("btn_ok"), 1);
              }),
              "克隆插件失败");
    QWidget other;
    TDuWindow unknown;
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { unknown.Init(&other, "no_such_wnd"); }),
              "皮肤中没有窗体（no_such_wnd）");
}

TEST_F(DuWindowTest, ExactHandlersRunForTheirNameAndCodeOnly)
{
    FWindow.RegisterDuPluginNotifyEvent("btn_ok", dnClick, Record("exact"));
    Raise("btn_ok", dnClick);
    // Same plugin with another code, then another plugin with the same code: neither may reach the
    // handler.
    Raise("btn_ok", dnRightClick);
    Raise("chk_a", dnClick);
    EXPECT_EQ(FCalls, (std::vector<std::string>{"exact:btn_ok:13"}));
    // One name and code pair takes a single handler; a second registration raises and does not
    // replace the first.
    EXPECT_EQ(ErrorOf<EQuendleError>(
                  [this] { FWindow.RegisterDuPluginNotifyEvent("btn_ok", dnClick, Record("x")); }),
              "Duplicates not allowed");
}

TEST_F(DuWindowTest, TheFirstMatchingWildcardRunsAndAnExactHandlerWins)
{
    FWindow.RegisterDuPluginNotifyEventForMetch("row_*", dnClick, Record("first"));
    FWindow.RegisterDuPluginNotifyEventForMetch("row_btn_*", dnClick, Record("second"));
    FWindow.RegisterDuPluginNotifyEventForMetch("row_btn_*", dnRightClick, Record("right"));
    FWindow.RegisterDuPluginNotifyEvent("row_btn_", dnClick, Record("exact"));
    // Both the wildcards and the exact name fit this click, and the exact handler wins. The title
    // then fits row_* alone, the right click passes over the two click patterns, and btn_ok fits
    // nothing and is silently ignored.
    Raise("row_btn_", dnClick);
    Raise("row_title_", dnClick);
    Raise("row_btn_", dnRightClick);
    Raise("btn_ok", dnClick);
    EXPECT_EQ(FCalls,
              (std::vector<std::string>{"exact:row_btn_:13", "first:row_title_:13", "right:row_btn_:8"}));
}

TEST_F(DuWindowTest, AMissIsCachedUntilTheNextRegistration)
{
    Raise("btn_ok", dnClick); // nothing registered: the miss is cached
    Raise("btn_ok", dnClick);
    FWindow.RegisterDuPluginNotifyEvent("btn_ok", dnClick, Record("late"));
    Raise("btn_ok", dnClick); // the registration cleared the cache
    FWindow.RegisterDuPluginNotifyEventForMetch("chk_*", dnClick, Record("wild"));
    // Registering a wildcard must not disturb the exact handler found earlier.
    Raise("btn_ok", dnClick);
    Raise("chk_a", dnClick);
    Raise("chk_a", dnClick); // wildcard results are never cached: found again
    EXPECT_EQ(FCalls, (std::vector<std::string>{"late:btn_ok:13", "late:btn_ok:13", "wild:chk_a:13",
                                                "wild:chk_a:13"}));
}

TEST_F(DuWindowTest, AHandlerThatRaisesIsCaughtAndReported)
{
    // Has to exist before the click, so that it is there to collect the error.
    TReportedErrors reported;
    FWindow.RegisterDuPluginNotifyEvent("btn_ok", dnClick,
                                        [](TDuPlugin*, TDuNotify*) { throw EQuendleError("处理失败"); });
    testsupport::TUiTester tester(&FHost);
    FHost.resize(520, 420);
    FHost.show();
    tester.Click("btn_ok"); // through the canvas: the exception stops at the dispatch
    EXPECT_EQ(reported.Errors(), (std::vector<std::string>{"处理失败"}));
}

TEST_F(DuWindowTest, RealClicksReachTheHandlers)
{
    FWindow.RegisterDuPluginNotifyEvent("chk_a", dnCheckChanged, Record("changed"));
    FWindow.RegisterDuPluginNotifyEvent("chk_a", dnClick, Record("click"));
    FHost.resize(520, 420);
    FHost.show();
    testsupport::TUiTester(&FHost).Click("chk_a");
    // Toggling comes first: the check box raises its change (15) before the click (13), so a click
    // handler already sees the new state.
    EXPECT_EQ(FCalls, (std::vector<std::string>{"changed:chk_a:15", "click:chk_a:13"}));
}

TEST_F(DuWindowTest, KeysHashTheNameAsUtf16ThenTheCode)
{
    const TDirectUiNotifyKey key{"btn", 13};
    const unsigned char name[] = {'b', 0, 't', 0, 'n', 0};
    const unsigned char code[] = {13, 0, 0, 0};
    // The hash is chained: the name's six UTF-16 little-endian bytes are hashed with seed 0, and
    // that result seeds the hash of the code as four little-endian bytes.
    EXPECT_EQ(TDirectUiNotifyKeyHash()(key), hashlittle(code, 4, hashlittle(name, 6, 0)));
    EXPECT_NE(TDirectUiNotifyKeyHash()(key), TDirectUiNotifyKeyHash()(TDirectUiNotifyKey{"btn", 14}));
}

TEST(DuFormTest, TheStyleWindowNameFallsBackToObjectThenClassName)
{
    UseTestSkin();
    // A class local to the function, so the last check also shows that the class name comes back
    // without its enclosing scope.
    class TNamed : public TDuForm
    {
    public:
        std::string FName;
        std::string GetDuWindowName() const override { return FName; }
    };
    TNamed form;
    form.FName = "warn_wnd";
    EXPECT_EQ(form.DuWindowName(), "warn_wnd");
    form.FName.clear();
    form.setObjectName("frmObject");
    EXPECT_EQ(form.DuWindowName(), "frmObject");
    // An empty object name counts as not set, which leaves the class name.
    form.setObjectName("");
    EXPECT_EQ(form.DuWindowName(), "TNamed");
}

TEST(DuFormTest, BasesRefuseWindowsThatBindNothing)
{
    UseTestSkin();
    // Names a valid style window but does not override BindingDuPlugin, so CreateForm has to
    // raise.
    class TBare : public TDuForm
    {
        std::string GetDuWindowName() const override { return "warn_wnd"; }
    };
    TBare form;
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { form.CreateForm(); }), "必须重载BindingDuPlugin方法");
}

TEST(DuFormTest, TheFormTakesTheSkinBoundsCentredOnTheScreen)
{
    UseTestSkin();
    TTestForm form;
    form.CreateForm();
    // The size comes from the skin, and centring then gives (800 - 520) / 2 = 140 across and (800
    // - 420) / 2 = 190 down.
    EXPECT_EQ(form.size(), QSize(520, 420));
    // Offscreen is an 800x800 screen.
    EXPECT_EQ(form.pos(), QPoint(140, 190));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.windowTitle().toStdString(), "测试窗口 Test");
}

TEST(DuFormTest, ExternalImagesStylesAndFileIcons)
{
    UseTestSkin();
    TTestForm form;
    form.CreateForm();
    const std::string file = (testsupport::SourceFolder() / "resources/Skin/images/tip.svg").string();
    // With true the image is registered under its file name; with false it gets a generated name
    // of 32 characters. A file that cannot be read gives an empty name.
    EXPECT_EQ(form.LoadExternalImage(file, true), "tip.svg");
    const std::string guid = form.LoadExternalImage(file, false);
    EXPECT_EQ(guid.size(), 32u);
    EXPECT_EQ(form.LoadExternalImage("/nonexistent.png", true), "");
    const std::string style = form.CreateStyleForExternalImage(file, true);
    EXPECT_EQ(style, "tip.svg_style");
    const TDuStyle* made = GetDuWindowManager()->ResManager().FindStyle(style);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Items()[0].Mode, TDuImageMode::Stretch);
    // Asking again for the same file gives the same style name back.
    EXPECT_EQ(form.CreateStyleForExternalImage(file, true), style);
    EXPECT_EQ(form.CreateStyleForExternalImage("/nonexistent.png", true), "");
    // One image per media type, not one per call.
    const std::string pdf = form.LoadFileIcon("/nowhere/report.pdf");
    EXPECT_FALSE(pdf.empty());
    // The type is taken from the extension regardless of case, and neither PDF file has to exist.
    EXPECT_EQ(form.LoadFileIcon("other.PDF"), pdf);
    EXPECT_NE(form.LoadFileIcon("photo.png"), pdf);
    EXPECT_EQ(form.LoadFileIcon(""), "");
    EXPECT_GT(form.GetTextWidthForStyle("text_strong", "今天"), form.GetTextWidthForStyle("text_body", "今"));
}

} // namespace
