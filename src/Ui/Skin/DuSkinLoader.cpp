/*
 * Parses a skin XML file into the window manager: colours, fonts, images and styles go to its
 * resource manager, window and menu trees to the manager itself. One reader handles one file, and
 * an include starts another reader on the same manager. Elements take effect as they are read, so
 * a colour must be defined before a style uses it, and what was registered before an error stays.
 * Each handler must leave the XML stream at the end tag of its own element, because the enclosing
 * loop carries on from there.
 */
#include "Ui/Skin/DuSkinLoader.h"

#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

// The outermost file has depth 0 and an include fails at depth 8, so a chain can be nine files
// long. A file that includes itself ends in an error this way and not in endless recursion.
constexpr int MaxIncludeDepth = 8;

class TSkinReader
{
public:
    TSkinReader(TDuWindowManager& aManager, const std::filesystem::path& aFile, int aDepth)
        : FManager(aManager), FFile(aFile), FDepth(aDepth)
    {
    }

    void Read()
    {
        QFile file(QString::fromStdString(FFile.string()));
        if (!file.exists())
            throw EDuSkinError("皮肤文件(" + FFile.string() + ") 不存在");
        if (!file.open(QIODevice::ReadOnly))
            throw EDuSkinError("皮肤文件(" + FFile.string() + ") 无法读取");
        FXml.setDevice(&file);
        if (!FXml.readNextStartElement())
            Fail(FXml.hasError() ? FXml.errorString().toStdString() : "没有根元素");
        if (FXml.name() != u"skin")
            Fail("根元素应为 <skin>");
        while (FXml.readNextStartElement())
            ReadTopLevel();
        // The loop above ends both at the closing skin tag and on broken XML, so without this
        // check a truncated file would pass as a short one.
        if (FXml.hasError())
            Fail(FXml.errorString().toStdString());
    }

private:
    // Never returns, so Bool, Margins and Mode can end in a call to it. The line number is the
    // reader's current one, so call it before moving on.
    [[noreturn]] void Fail(const std::string& aWhat)
    {
        throw EDuSkinError("皮肤文件(" + FFile.string() + ") 第" + std::to_string(FXml.lineNumber()) +
                           "行: " + aWhat);
    }

    // A missing attribute and an empty one both give an empty string; use Has where the difference
    // matters. Attributes belong to the current start element and are gone once the reader moves
    // on.
    std::string Attr(const char* aName) const
    {
        return FXml.attributes().value(aName).toString().toStdString();
    }
    bool Has(const char* aName) const { return FXml.attributes().hasAttribute(aName); }

    // The default stands in only for a missing attribute. One that is present but empty or not a
    // number fails.
    int Int(const char* aName, int aDefault = 0)
    {
        if (!Has(aName))
            return aDefault;
        bool ok = false;
        const int value = FXml.attributes().value(aName).toInt(&ok);
        if (!ok)
            Fail(std::string("属性 ") + aName + " 不是整数");
        return value;
    }

    bool Bool(const char* aName, bool aDefault)
    {
        if (!Has(aName))
            return aDefault;
        const std::string value = Attr(aName);
        if (value == "1" || value == "true")
            return true;
        if (value == "0" || value == "false")
            return false;
        Fail(std::string("属性 ") + aName + " 应为 0 或 1");
    }

    // One value serves all four edges, two are horizontal then vertical, four are left, top,
    // right, bottom: "4,2" gives left 4, top 2, right 4, bottom 2. A missing attribute gives zero
    // margins, while an empty value or a count such as three fails.
    QMargins Margins(const char* aName)
    {
        if (!Has(aName))
            return {};
        const QStringList parts = FXml.attributes().value(aName).toString().split(',');
        std::vector<int> values;
        for (const QString& part : parts) {
            bool ok = false;
            values.push_back(part.trimmed().toInt(&ok));
            if (!ok)
                Fail(std::string("属性 ") + aName + " 应为整数列表");
        }
        if (values.size() == 1)
            return QMargins(values[0], values[0], values[0], values[0]);
        if (values.size() == 2)
            return QMargins(values[0], values[1], values[0], values[1]);
        if (values.size() == 4)
            return QMargins(values[0], values[1], values[2], values[3]);
        Fail(std::string("属性 ") + aName + " 应有 1、2 或 4 个值");
    }

    // A missing attribute gives an invalid QColor, by which ReadStyle knows that no border was
    // set. A name is looked up at once, so its color element must have been read already.
    QColor Color(const char* aName)
    {
        if (!Has(aName))
            return {};
        const QColor color = FManager.ResManager().Color(Attr(aName));
        if (!color.isValid())
            Fail(std::string("颜色 ") + Attr(aName) + " 未定义");
        return color;
    }

    // Joins the names into one bit mask: "hover|checked" gives 2 + 8 = 10. With no attribute the
    // mask stays dsAny (0), which is not the same as "normal" (1).
    unsigned State()
    {
        unsigned state = dsAny;
        for (const QString& part :
             FXml.attributes().value("state").toString().split('|', Qt::SkipEmptyParts)) {
            const QString name = part.trimmed();
            if (name == "normal")
                state |= dsNormal;
            else if (name == "hover")
                state |= dsHover;
            else if (name == "pressed")
                state |= dsPressed;
            else if (name == "checked" || name == "selected")
                state |= dsChecked;
            else if (name == "unchecked")
                state |= dsUnchecked;
            else if (name == "disabled")
                state |= dsDisabled;
            else if (name == "focus")
                state |= dsFocus;
            else
                Fail("未知状态 " + name.toStdString());
        }
        return state;
    }

    // The word wrap flag is no alignment, but its bit does not collide with the alignment bits, so
    // one int carries both.
    int Align()
    {
        int align = 0;
        for (const QString& part :
             FXml.attributes().value("align").toString().split('|', Qt::SkipEmptyParts)) {
            const QString name = part.trimmed();
            if (name == "left")
                align |= Qt::AlignLeft;
            else if (name == "right")
                align |= Qt::AlignRight;
            else if (name == "center")
                align |= Qt::AlignCenter;
            else if (name == "hcenter")
                align |= Qt::AlignHCenter;
            else if (name == "top")
                align |= Qt::AlignTop;
            else if (name == "bottom")
                align |= Qt::AlignBottom;
            else if (name == "vcenter")
                align |= Qt::AlignVCenter;
            else if (name == "wrap")
                align |= Qt::TextWordWrap;
            else
                Fail("未知对齐 " + name.toStdString());
        }
        return align;
    }

    TDuImageMode Mode()
    {
        const std::string mode = Has("mode") ? Attr("mode") : "stretch";
        if (mode == "stretch")
            return TDuImageMode::Stretch;
        if (mode == "center")
            return TDuImageMode::Center;
        if (mode == "fit")
            return TDuImageMode::Fit;
        if (mode == "ninepatch")
            return TDuImageMode::NinePatch;
        Fail("未知图片模式 " + mode);
    }

    // Consumes one child of the root to its end tag. ReadStyle and ReadPlugin do that by reading
    // their children, so a skipCurrentElement after them would swallow the elements that follow.
    void ReadTopLevel()
    {
        const auto name = FXml.name();
        if (name == u"include") {
            const std::string file = Attr("file");
            if (file.empty() || std::filesystem::path(file).is_absolute())
                Fail("include 需要相对的 file");
            if (FDepth >= MaxIncludeDepth)
                Fail("include 嵌套太深");
            // The path is relative to the including file: sub/b.xml named in skin/a.xml opens
            // skin/sub/b.xml. The nested reader finishes before the next element here is read, so
            // later elements can use what it defined.
            const std::filesystem::path included = FFile.parent_path() / file;
            FXml.skipCurrentElement();
            TSkinReader(FManager, included, FDepth + 1).Read();
        } else if (name == u"color") {
            // The value is parsed by Qt directly and not looked up in the skin, so one colour
            // cannot refer to another by its skin name.
            const QColor color(FXml.attributes().value("value").toString());
            if (!color.isValid())
                Fail("颜色值无效: " + Attr("value"));
            FManager.ResManager().SetColor(Required("name"), color);
            FXml.skipCurrentElement();
        } else if (name == u"font") {
            // Without a family the current default font's family is taken, so a font named
            // "default" passes its family only to fonts read after it.
            QFont font(Has("family") ? FXml.attributes().value("family").toString()
                                     : FManager.ResManager().DefaultFont().family());
            font.setPixelSize(Int("size", 13));
            const std::string weight = Attr("weight");
            font.setWeight(weight == "bold"     ? QFont::Bold
                           : weight == "medium" ? QFont::Medium
                                                : QFont::Normal);
            font.setItalic(Bool("italic", false));
            font.setUnderline(Bool("underline", false));
            const std::string fontName = Required("name");
            FManager.ResManager().SetFont(fontName, font);
            if (fontName == "default")
                FManager.ResManager().SetDefaultFont(font);
            FXml.skipCurrentElement();
        } else if (name == u"image") {
            const std::string imageName = Required("name");
            const std::filesystem::path file = FFile.parent_path() / Required("file");
            auto image = FManager.ResManager().CreateImage(imageName);
            if (!image->LoadFromFile(file.string()))
                Fail("图片无法读取: " + file.string());
            FManager.ResManager().RegisterImage(std::move(image));
            FXml.skipCurrentElement();
        } else if (name == u"style") {
            ReadStyle();
        } else if (name == u"window") {
            // Read before ReadPlugin, which moves the reader past this element's attributes. The
            // position goes to the manager separately, with -1 for a missing edge, and is cleared
            // in the root's geometry.
            const int left = Int("left", -1);
            const int top = Int("top", -1);
            auto root = ReadPlugin(TDuKind::Window);
            root->MutableGeometry().HasLeft = root->MutableGeometry().HasTop = false;
            root->MutableGeometry().Left = root->MutableGeometry().Top = 0;
            if (root->Name().empty())
                Fail("window 需要 name");
            FManager.AddStyleWindow(std::move(root), left, top);
        } else if (name == u"menuwindow") {
            auto root = ReadPlugin(TDuKind::Window);
            if (root->Name().empty())
                Fail("menuwindow 需要 name");
            FManager.AddMenuWindow(std::move(root));
        } else {
            Fail("未知元素 <" + name.toString().toStdString() + ">");
        }
    }

    std::string Required(const char* aName)
    {
        const std::string value = Attr(aName);
        if (value.empty())
            Fail(std::string("缺少属性 ") + aName);
        return value;
    }

    // The style stays unregistered until its last item is read. If an item fails, the new style is
    // freed and an earlier one of that name stays in place.
    void ReadStyle()
    {
        auto style = FManager.ResManager().CreateStyle(Required("name"));
        while (FXml.readNextStartElement()) {
            TDuStyleItem item;
            const auto name = FXml.name();
            if (name == u"fill") {
                item.Type = TDuStyleItem::Fill;
                item.Color = Color("color");
                item.Border = Color("border");
                // A border colour alone gives a 1 pixel border; without one the width is 0 unless
                // the file states it.
                item.BorderWidth = Int("borderwidth", item.Border.isValid() ? 1 : 0);
                item.Radius = Int("radius");
            } else if (name == u"image") {
                item.Type = TDuStyleItem::Image;
                item.ImageName = Required("image");
                item.Mode = Mode();
                item.Slices = Margins("slices");
            } else if (name == u"text") {
                item.Type = TDuStyleItem::Text;
                item.FontName = Attr("font");
                item.Color = Color("color");
                item.Align = Align();
                item.Padding = Margins("padding");
            } else {
                Fail("未知样式项 <" + name.toString().toStdString() + ">");
            }
            item.State = State();
            item.Inset = Margins("inset");
            style->Items().push_back(std::move(item));
            FXml.skipCurrentElement();
        }
        FManager.ResManager().RegisterStyle(std::move(style));
    }

    // Reads the current element as a plugin of that kind (aKind for the window roots).
    std::unique_ptr<TDuPlugin> ReadPlugin(TDuKind aKind)
    {
        auto plugin = std::make_unique<TDuPlugin>(aKind, Attr("name"));
        TDuGeometry& geo = plugin->MutableGeometry();
        // The flag keeps right="0" apart from no right at all; the layout anchors to an edge only
        // when its flag is set.
        auto edge = [this](const char* aName, int& aValue, bool& aHas) {
            aHas = Has(aName);
            aValue = Int(aName);
        };
        edge("left", geo.Left, geo.HasLeft);
        edge("top", geo.Top, geo.HasTop);
        edge("width", geo.Width, geo.HasWidth);
        edge("height", geo.Height, geo.HasHeight);
        edge("right", geo.Right, geo.HasRight);
        edge("bottom", geo.Bottom, geo.HasBottom);
        plugin->SetStyle(Attr("style"));
        plugin->SetText(Attr("text"));
        plugin->SetImage(Attr("image"));
        plugin->SetToolTip(Attr("tooltip"));
        plugin->SetAction(Attr("action"));
        plugin->SetGroup(Attr("group"));
        plugin->SetCaption(Bool("caption", false));
        plugin->SetTemplate(Bool("template", false));
        plugin->SetVisible(Bool("visible", true));
        plugin->SetEnabled(Bool("enabled", true));
        plugin->SetChecked(Bool("checked", false));
        // Once one of these attributes is present, the others are set to their defaults too. A
        // ListBoxEx gets these settings even with none of them.
        if (Has("flow") || Has("spacing") || Has("margin") || Has("scroll") || aKind == TDuKind::ListBoxEx) {
            TDuPluginExtra& extra = plugin->Extra();
            extra.Scrollable = Bool("scroll", false);
            const std::string flow = Attr("flow");
            if (flow == "vertical")
                extra.Flow = TDuFlow::Vertical;
            else if (flow == "horizontal")
                extra.Flow = TDuFlow::Horizontal;
            else if (flow == "wrap")
                extra.Flow = TDuFlow::Wrap;
            else if (!flow.empty() && flow != "none")
                Fail("未知排列 " + flow);
            extra.Spacing = Int("spacing");
            extra.Margins = Margins("margin");
        }
        // Frameless is the reverse of the frame attribute, so leaving frame out keeps the frame.
        if (aKind == TDuKind::Edit && (Has("password") || Has("readonly") || Has("frame"))) {
            plugin->Extra().Password = Bool("password", false);
            plugin->Extra().ReadOnly = Bool("readonly", false);
            plugin->Extra().Frameless = !Bool("frame", true);
        }
        if (aKind == TDuKind::Progress) {
            TDuPluginExtra& extra = plugin->Extra();
            extra.Minimum = Int("min", 0);
            extra.Maximum = Int("max", 100);
            extra.Position = Int("pos", 0);
        }
        // The loop ends at this element's own end tag, so callers must not skip it again. Window
        // is accepted only as a root, which ReadTopLevel asks for directly.
        while (FXml.readNextStartElement()) {
            TDuKind kind;
            const std::string element = FXml.name().toString().toStdString();
            if (!DuKindFromName(element, kind) || kind == TDuKind::Window)
                Fail("未知插件类型 <" + element + ">");
            DuAppendChild(plugin.get(), ReadPlugin(kind));
        }
        return plugin;
    }

    TDuWindowManager& FManager;
    std::filesystem::path FFile;
    int FDepth;
    QXmlStreamReader FXml;
};

} // namespace

void DuLoadSkinFile(TDuWindowManager& aManager, const std::filesystem::path& aFile)
{
    TSkinReader(aManager, aFile, 0).Read();
}
