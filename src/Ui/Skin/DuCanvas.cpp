/*
 * Shows a tree of skin plugins inside one Qt widget: it paints the plugins itself and gives edits,
 * combos, progress bars, report views and host panes a real Qt child. Mouse input runs from the Qt
 * event through a hit test to row selection and activation, and ends in notices sent through the
 * skin window; keys start from the plugin that window holds as focused. Hover, pressed and focus
 * are kept in the skin window and read back as state bits when painting. A notice may delete
 * plugins or the canvas itself, so code that goes on after one compares a deletion counter and
 * holds a guarded pointer.
 */
#include "Ui/Skin/DuCanvas.h"

#include "Ui/Skin/DuResources.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Side of the check and radio box in pixels; the text after it starts 22 pixels (16 + 6) further
// right.
constexpr int IndicatorSize = 16;
constexpr int ScrollBarWidth = 6;
// Pixels scrolled for one wheel notch: an angle delta of 120 gives 48, a half notch of 60 gives
// 24.
constexpr int WheelStep = 48;

// The fallback is used when the skin yields no valid colour under that name, so painting does not
// depend on a complete palette.
QColor ColorOr(const TDuResManager& aRes, const char* aName, const char* aFallback)
{
    const QColor color = aRes.Color(aName);
    return color.isValid() ? color : QColor(aFallback);
}

QString Q(const std::string& aText)
{
    return QString::fromStdString(aText);
}

// Reads back the address that MakeWidget stored as a number. An object without the property
// converts to 0 and so gives null.
TDuPlugin* PluginOf(QObject* aObject)
{
    return reinterpret_cast<TDuPlugin*>(aObject->property("duPlugin").value<quintptr>());
}

// A plugin the user works with: one the keyboard reaches or one with a widget of its own.
bool IsInteractive(TDuKind aKind)
{
    return DuKindTakesFocus(aKind) || DuKindHasWidget(aKind);
}

// A plugin counts as enabled only when it and all its ancestors are; one disabled container blocks
// everything inside it. Null counts as enabled.
bool EnabledChain(const TDuPlugin* aPlugin)
{
    for (const TDuPlugin* plugin = aPlugin; plugin; plugin = plugin->Parent())
        if (!plugin->IsEnabled())
            return false;
    return true;
}

} // namespace

TDuCanvas::TDuCanvas(TDuWindowManager* aManager, std::unique_ptr<TDuPlugin> aRoot, QWidget* aHost)
    : QWidget(aHost), FHost(aHost)
{
    setObjectName(QStringLiteral("duCanvas"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // MakeWidget copies font() into each widget it builds, so the font has to be set before the
    // tree is walked.
    setFont(aManager->ResManager().DefaultFont());
    FWindow = std::make_unique<TDuSkinWindow>(aManager, std::move(aRoot), aHost);
    FWindow->SetCanvas(this);
    // Walks the whole tree with a stack instead of recursion. The last child is popped first, so
    // widgets are not created in tree order and nothing may rely on that order.
    std::vector<TDuPlugin*> pending{FWindow->Root()};
    while (!pending.empty()) {
        TDuPlugin* plugin = pending.back();
        pending.pop_back();
        FWindow->CreateWidget(plugin);
        for (TDuPlugin* child = plugin->FirstChild(); child; child = child->NextSibling())
            pending.push_back(child);
    }
    // A Qt child is not told when its parent resizes, so the canvas watches the host's events to
    // keep covering it.
    if (aHost) {
        aHost->installEventFilter(this);
        setGeometry(aHost->rect());
    }
    // Qt holds back the resize event of a widget that is still hidden, so the size is handed over
    // here before show().
    FWindow->SetSize(size());
    show();
}

TDuCanvas::~TDuCanvas()
{
    if (FHost)
        FHost->removeEventFilter(this);
    // reset() nulls FWindow before it deletes the window, which lets eventFilter recognise events
    // raised during the teardown. It runs here while the QWidget part of the canvas still exists.
    FWindow.reset();
}

// Searches direct children only, so a canvas belonging to a nested host is not returned by
// mistake. Gives null when the host has none; aHost itself must not be null.
TDuCanvas* TDuCanvas::Of(const QWidget* aHost)
{
    return aHost->findChild<TDuCanvas*>(QStringLiteral("duCanvas"), Qt::FindDirectChildrenOnly);
}

// Builds the Qt child for the kinds that need one and links it both ways: the plugin's Extra holds
// the widget, the widget's property holds the plugin. Colours are written into the style sheets at
// creation time, so a later change of the palette does not reach a widget made here.
void TDuCanvas::MakeWidget(TDuPlugin* aPlugin)
{
    const TDuResManager& res = FWindow->Resources();
    const QString text = ColorOr(res, "text", "#1f2328").name();
    const QString border = ColorOr(res, "border", "#d0d7de").name();
    const QString accent = ColorOr(res, "accent", "#2f6fed").name();
    const QString surface = ColorOr(res, "surface", "#ffffff").name();
    const QString soft = ColorOr(res, "accent_soft", "#e8f0fe").name();
    QWidget* widget = nullptr;
    switch (aPlugin->Kind()) {
    case TDuKind::Edit: {
        auto* edit = new QLineEdit(this);
        edit->setText(Q(aPlugin->Text()));
        // The plugin's tooltip doubles as the grey hint shown while the edit is empty.
        edit->setPlaceholderText(Q(aPlugin->ToolTip()));
        edit->setEchoMode(aPlugin->Extra().Password ? QLineEdit::Password : QLineEdit::Normal);
        edit->setReadOnly(aPlugin->Extra().ReadOnly);
        if (aPlugin->Extra().Frameless)
            edit->setStyleSheet(QStringLiteral("QLineEdit{border:none;padding:0 4px;background:transparent;"
                                               "color:%1;selection-background-color:%2;}")
                                    .arg(text, accent));
        else
            edit->setStyleSheet(
                QStringLiteral("QLineEdit{border:1px solid %1;border-radius:4px;padding:0 8px;"
                               "background:%2;color:%3;selection-background-color:%4;}"
                               "QLineEdit:focus{border-color:%4;}")
                    .arg(border, surface, text, accent));
        // Only the user's typing notifies; setText by code raises nothing.
        connect(edit, &QLineEdit::textEdited, this, [this, aPlugin](const QString& aText) {
            // The plugin's text is updated before the notice, so a handler that reads Text() sees
            // what was just typed.
            aPlugin->SetText(aText.toStdString());
            FWindow->Notify(aPlugin, dnEditChange);
        });
        widget = edit;
        break;
    }
    case TDuKind::ComboBox: {
        auto* combo = new QComboBox(this);
        // The markers are matched by number, not by position: %6 is the arrow image although it
        // stands before %5. All six are replaced in one pass, so a percent sign in the image path
        // is not taken for a marker.
        combo->setStyleSheet(
            QStringLiteral("QComboBox{border:1px solid %1;border-radius:4px;padding:0 8px;"
                           "background:%2;color:%3;}QComboBox:focus{border-color:%4;}"
                           "QComboBox::drop-down{border:none;width:24px;}"
                           "QComboBox::down-arrow{image:url(%6);width:12px;height:12px;}"
                           "QComboBox QAbstractItemView{selection-background-color:%5;"
                           "selection-color:%3;}")
                .arg(border, surface, text, accent, soft,
                     Q((FWindow->Manager()->SkinFolder() / "images" / "chevron_down.svg").string())));
        // activated comes from the user's choice, also when the current entry is picked again;
        // setting the index by code does not raise it.
        connect(combo, &QComboBox::activated, this,
                [this, aPlugin](int aIndex) { FWindow->Notify(aPlugin, dnComboSelChange, aIndex); });
        widget = combo;
        break;
    }
    case TDuKind::HwndObj: {
        widget = new QWidget(this);
        // The layout has no margins, so a widget put into it fills the pane to its edges.
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        break;
    }
    case TDuKind::Progress: {
        auto* bar = new QProgressBar(this);
        const TDuPluginExtra& extra = aPlugin->Extra();
        // The range goes first because QProgressBar ignores a value outside its range: with the
        // default 0 to 100, a position of 150 out of 200 would be dropped.
        bar->setRange(extra.Minimum, extra.Maximum);
        bar->setValue(extra.Position);
        bar->setTextVisible(false);
        bar->setStyleSheet(QStringLiteral("QProgressBar{border:none;border-radius:3px;background:%1;}"
                                          "QProgressBar::chunk{border-radius:3px;background:%2;}")
                               .arg(soft, accent));
        widget = bar;
        break;
    }
    case TDuKind::ReportView: {
        auto* view = new QTreeWidget(this);
        view->setRootIsDecorated(false);
        // Promises Qt equal row heights, so it need not measure each row of a long list.
        view->setUniformRowHeights(true);
        view->setAlternatingRowColors(true);
        view->header()->setStretchLastSection(true);
        view->setStyleSheet(QStringLiteral("QTreeWidget{border:1px solid %1;border-radius:4px;background:%2;"
                                           "color:%3;alternate-background-color:#f6f8fa;}"
                                           "QTreeWidget::item:selected{background:%4;color:%3;}"
                                           "QHeaderView::section{background:%2;color:%3;border:none;"
                                           "border-bottom:1px solid %1;padding:4px 8px;}")
                                .arg(border, surface, text, soft));
        widget = view;
        break;
    }
    // The other kinds are painted by the canvas; they leave here with Extra and the window's
    // widget bookkeeping untouched.
    default:
        return;
    }
    widget->setFont(font());
    widget->setObjectName(Q(aPlugin->Name()));
    // A raw address without ownership, read by PluginOf. It is valid only as long as the plugin
    // lives.
    widget->setProperty("duPlugin", QVariant::fromValue(reinterpret_cast<quintptr>(aPlugin)));
    widget->setEnabled(aPlugin->IsEnabled());
    widget->installEventFilter(this);
    // The widget has no geometry yet, so it stays hidden instead of appearing at the canvas's top
    // left corner.
    widget->hide();
    aPlugin->Extra().Widget = widget;
    FWindow->WidgetsChanged();
}

// Only observes: each path returns false, so the host and the child widgets still get their
// events.
bool TDuCanvas::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == FHost) {
        if (aEvent->type() == QEvent::Resize)
            setGeometry(FHost->rect());
        return false;
    }
    if (!FWindow)
        return false; // the tree is being torn down
    if (aEvent->type() == QEvent::FocusIn || aEvent->type() == QEvent::FocusOut) {
        TDuPlugin* plugin = PluginOf(aWatched);
        // Focus changes are reported for edits alone, and not while the window is in its silent
        // state.
        if (plugin && plugin->Kind() == TDuKind::Edit && !FWindow->Silent()) {
            FWindow->Notify(plugin, aEvent->type() == QEvent::FocusIn ? dnEditSetFocus : dnEditKillFocus);
        }
    }
    return false;
}

bool TDuCanvas::event(QEvent* aEvent)
{
    if (aEvent->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(aEvent);
        // Climbs from the plugin under the mouse to the nearest one with a tip, so a label without
        // its own shows that of its row or panel. Passing that plugin's rectangle makes Qt hide
        // the tip once the mouse leaves it.
        for (TDuPlugin* plugin = FWindow->HitTest(help->pos()); plugin; plugin = plugin->Parent()) {
            if (!plugin->ToolTip().empty()) {
                QToolTip::showText(help->globalPos(), Q(plugin->ToolTip()), this, plugin->WindowRect());
                return true;
            }
        }
        // With no tip on the way up, one still showing is removed and the event counts as handled.
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(aEvent);
}

void TDuCanvas::resizeEvent(QResizeEvent* aEvent)
{
    QWidget::resizeEvent(aEvent);
    // The new size must be set before Flush, so the flush works with it and not with the old one.
    FWindow->SetSize(size());
    FWindow->Flush();
}

// Works out the bits that choose the look of a plugin. They are computed afresh on each call, so a
// change of hover, focus or selection needs no more than a repaint to show.
unsigned TDuCanvas::StateOf(const TDuPlugin* aPlugin) const
{
    unsigned state = 0;
    if (!EnabledChain(aPlugin))
        state |= dsDisabled;
    // Hover also counts for the ancestors of the plugin under the mouse: over a label in a row,
    // both label and row are lit.
    if (const TDuPlugin* hover = FWindow->Hover();
        hover && (hover == aPlugin || aPlugin->IsAncestorOf(hover)))
        state |= dsHover;
    // Needs the hover bit from the step above: a button held down looks released while the mouse
    // is dragged off it, and pressed again when it returns.
    if (const TDuPlugin* pressed = FWindow->Pressed();
        pressed && (pressed == aPlugin || aPlugin->IsAncestorOf(pressed)) && (state & dsHover))
        state |= dsPressed;
    if (aPlugin->IsChecked())
        state |= dsChecked;
    // The selected row of a list shares the checked look, so a row's style needs no separate state
    // for it.
    if (const TDuPlugin* parent = aPlugin->Parent();
        parent && parent->IsList() && parent->ExtraOrNull() && parent->ExtraOrNull()->Selected == aPlugin)
        state |= dsChecked;
    // The focus mark disappears while a child widget or another window has the Qt focus, although
    // the skin window still remembers the plugin.
    if (FWindow->Focus() == aPlugin && hasFocus())
        state |= dsFocus;
    return state;
}

void TDuCanvas::paintEvent(QPaintEvent* aEvent)
{
    // Comes before the tree is read, so work still pending in the window is done before rectangles
    // are used.
    FWindow->Flush();
    QPainter painter(this);
    painter.setFont(font());
    TDuPlugin* root = FWindow->Root();
    if (root->Style().empty())
        painter.fillRect(rect(), ColorOr(FWindow->Resources(), "surface", "#ffffff"));
    PaintPlugin(painter, root, QPoint(0, 0), aEvent->rect());
}

// Draws a plugin's style, then its content, then its children on top. aOrigin is the parent's top
// left corner in canvas coordinates, already moved by any scrolling. A plugin outside aClip is
// skipped with its whole subtree, so a child that sticks out of its parent is not drawn when only
// that part needs repainting.
void TDuCanvas::PaintPlugin(QPainter& aPainter, TDuPlugin* aPlugin, QPoint aOrigin, const QRect& aClip)
{
    if (!aPlugin->IsVisible() || aPlugin->Kind() == TDuKind::Menu)
        return;
    const QRect rect = aPlugin->Rect().translated(aOrigin);
    if (!rect.intersects(aClip))
        return;
    const unsigned state = StateOf(aPlugin);
    const TDuResManager& res = FWindow->Resources();
    if (const TDuStyle* style = res.FindStyle(aPlugin->Style()))
        DuPaintStyle(aPainter, res, *style, rect, state);
    PaintContent(aPainter, aPlugin, rect, state);
    if (!aPlugin->FirstChild())
        return;
    // Must come before the item list and the scroll position are read below.
    FWindow->EnsureLaidOut(aPlugin);
    if (aPlugin->IsList()) {
        const QRect clip = aClip & rect;
        aPainter.save();
        aPainter.setClipRect(clip, Qt::IntersectClip);
        // Scrolling moves the origin up. With the list at y 20 and a scroll position of 100 the
        // origin is -80, so a row at 130 in the content is painted at 50.
        const QPoint origin = rect.topLeft() - QPoint(0, aPlugin->Extra().ScrollPos);
        std::size_t first = 0, end = 0;
        // Turns the clip into content coordinates, end exclusive, since QRect::bottom() is the
        // last row of pixels inside. A list at y 20, 200 high and scrolled by 100, asks for 100 to
        // 300. Only those rows are visited, which keeps long lists cheap to paint.
        TDuSkinWindow::VisibleItems(aPlugin, clip.top() - origin.y(), clip.bottom() + 1 - origin.y(), first,
                                    end);
        const std::vector<TDuPlugin*>& items = aPlugin->Extra().Items;
        for (std::size_t i = first; i < end && i < items.size(); ++i)
            PaintPlugin(aPainter, items[i], origin, clip);
        aPainter.restore();
        // Painted after restore() and after the rows, so the bar lies on top of them.
        PaintScrollBar(aPainter, aPlugin, rect);
        return;
    }
    // Other scrollers have no index of visible items: each child is visited and drops out by the
    // rectangle test at the top.
    if (aPlugin->IsScrollable()) {
        const QRect clip = aClip & rect;
        aPainter.save();
        aPainter.setClipRect(clip, Qt::IntersectClip);
        const QPoint origin = rect.topLeft() - QPoint(0, aPlugin->Extra().ScrollPos);
        for (TDuPlugin* child = aPlugin->FirstChild(); child; child = child->NextSibling())
            PaintPlugin(aPainter, child, origin, clip);
        aPainter.restore();
        PaintScrollBar(aPainter, aPlugin, rect);
        return;
    }
    // A plain container passes the clip on unchanged, so its children may paint beyond its edges.
    for (TDuPlugin* child = aPlugin->FirstChild(); child; child = child->NextSibling())
        PaintPlugin(aPainter, child, rect.topLeft(), aClip);
}

// Draws only the thumb, and nothing when the content fits. aRect is the scroller's rectangle in
// canvas coordinates.
void TDuCanvas::PaintScrollBar(QPainter& aPainter, TDuPlugin* aList, const QRect& aRect)
{
    const TDuPluginExtra& extra = aList->Extra();
    if (extra.ContentHeight <= aRect.height() || aRect.height() <= 0)
        return;
    const int track = aRect.height() - 4;
    // Height 200 with content 1000 gives a track of 196 and a thumb of 39; at scroll position 400
    // of 800 it starts 2 + 78 pixels below the top. The minimum of 24 keeps the thumb visible for
    // very long content, and the 64-bit product avoids overflow.
    const int thumb =
        std::max(24, static_cast<int>(static_cast<qint64>(track) * aRect.height() / extra.ContentHeight));
    const int range = std::max(1, extra.ContentHeight - aRect.height());
    const int top =
        aRect.top() + 2 + static_cast<int>(static_cast<qint64>(track - thumb) * extra.ScrollPos / range);
    QColor color = ColorOr(FWindow->Resources(), "scrollbar", "#b8bfc7");
    if (!(StateOf(aList) & dsHover))
        color.setAlpha(150);
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing);
    aPainter.setPen(Qt::NoPen);
    aPainter.setBrush(color);
    aPainter.drawRoundedRect(QRectF(aRect.right() - ScrollBarWidth - 1, top, ScrollBarWidth, thumb), 3, 3);
    aPainter.restore();
}

// Paints indicator, image, text and focus frame in that order. The content rectangle shrinks from
// the left as the indicator and image take their room, so the text gets what remains.
void TDuCanvas::PaintContent(QPainter& aPainter, TDuPlugin* aPlugin, const QRect& aRect, unsigned aState)
{
    const TDuKind kind = aPlugin->Kind();
    // Kinds with a widget are drawn by Qt; lists and layouts have nothing beyond their style and
    // children.
    if (DuKindHasWidget(kind) || kind == TDuKind::ListBoxEx || kind == TDuKind::Layout)
        return;
    const TDuResManager& res = FWindow->Resources();
    const TDuStyle* style = res.FindStyle(aPlugin->Style());
    const TDuStyleItem* textItem = style ? style->TextItem(aState) : nullptr;
    QRect content = aRect.marginsRemoved(textItem ? textItem->Padding : QMargins());
    const QColor accent = ColorOr(res, "accent", "#2f6fed");

    if (kind == TDuKind::CheckBox || kind == TDuKind::Radio) {
        // One image item in the style is enough to leave the indicator to the skin; then no box is
        // drawn and the text is not moved.
        bool drawnBySkin = false;
        if (style)
            for (const TDuStyleItem& item : style->Items())
                drawnBySkin = drawnBySkin || item.Type == TDuStyleItem::Image;
        if (!drawnBySkin) {
            // The half pixel puts the one pixel pen on pixel centres, so the edges stay sharp; a
            // box of 15 plus the pen covers 16 pixels.
            QRectF box(content.left() + 0.5, content.center().y() - IndicatorSize / 2.0 + 1,
                       IndicatorSize - 1, IndicatorSize - 1);
            aPainter.save();
            aPainter.setRenderHint(QPainter::Antialiasing);
            const bool checked = aPlugin->IsChecked();
            const bool disabled = aState & dsDisabled;
            // The later assignment wins: disabled goes before hover, and hover before checked.
            QColor edge = checked ? accent : ColorOr(res, "border_strong", "#8c959f");
            if (aState & dsHover)
                edge = accent;
            if (disabled)
                edge = ColorOr(res, "border", "#d0d7de");
            aPainter.setPen(QPen(edge, 1));
            aPainter.setBrush(checked && !disabled ? accent : ColorOr(res, "surface", "#ffffff"));
            if (kind == TDuKind::Radio) {
                aPainter.drawEllipse(box);
                if (checked) {
                    aPainter.setPen(Qt::NoPen);
                    aPainter.setBrush(Qt::white);
                    aPainter.drawEllipse(box.center(), 3.0, 3.0);
                }
            } else {
                aPainter.drawRoundedRect(box, 3, 3);
                if (checked) {
                    QPainterPath mark;
                    mark.moveTo(box.left() + 3.5, box.center().y());
                    mark.lineTo(box.left() + 6.5, box.bottom() - 4);
                    mark.lineTo(box.right() - 3.5, box.top() + 4);
                    aPainter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    aPainter.setBrush(Qt::NoBrush);
                    aPainter.drawPath(mark);
                }
            }
            aPainter.restore();
            content.setLeft(content.left() + IndicatorSize + 6);
        }
    }

    const TDuImage* image = aPlugin->Image().empty() ? nullptr : res.FindImage(aPlugin->Image());
    const bool hasText = !aPlugin->Text().empty();
    if (image) {
        if (kind == TDuKind::Picture) {
            DuPaintImage(aPainter, *image, content, TDuImageMode::Fit);
        } else if (!hasText) {
            DuPaintImage(aPainter, *image, content, TDuImageMode::Center);
        } else {
            // An image beside text is shrunk to fit but not enlarged. right() is the last pixel
            // inside, so adding 7 leaves a gap of 6: a 16 pixel icon at x 10 ends at 25 and the
            // text starts at 32.
            QSize size = image->Size().boundedTo(content.size());
            QRect target(QPoint(content.left(), content.center().y() - size.height() / 2 + 1), size);
            DuPaintImage(aPainter, *image, target, TDuImageMode::Fit);
            content.setLeft(target.right() + 7);
        }
    }
    if (hasText) {
        QColor color =
            textItem && textItem->Color.isValid() ? textItem->Color : ColorOr(res, "text", "#1f2328");
        if (aState & dsDisabled)
            color = ColorOr(res, "text_disabled", "#a0a6ad");
        // The style may set either direction alone; the missing one is filled in here. Buttons and
        // tabs without an image centre their text, all else starts at the left, and the vertical
        // default is the middle.
        int align = textItem ? textItem->Align : 0;
        if (!(align & Qt::AlignHorizontal_Mask))
            align |= (kind == TDuKind::Button || kind == TDuKind::TabButton) && !image ? Qt::AlignHCenter
                                                                                       : Qt::AlignLeft;
        if (!(align & Qt::AlignVertical_Mask))
            align |= Qt::AlignVCenter;
        aPainter.save();
        if (textItem && !textItem->FontName.empty())
            aPainter.setFont(res.Font(textItem->FontName));
        aPainter.setPen(color);
        const QString text = Q(aPlugin->Text());
        // Wrapped text is drawn in full, a single line is cut with an ellipsis. The cut is
        // measured with the painter's metrics, so the style's font has to be set before this.
        if (align & Qt::TextWordWrap) {
            aPainter.drawText(content, align, text);
        } else {
            aPainter.drawText(content, align,
                              aPainter.fontMetrics().elidedText(text, Qt::ElideRight, content.width()));
        }
        aPainter.restore();
    }
    if ((aState & dsFocus) && aPlugin->IsFocusable()) {
        aPainter.save();
        aPainter.setRenderHint(QPainter::Antialiasing);
        aPainter.setPen(QPen(accent, 1.5));
        aPainter.setBrush(Qt::NoBrush);
        aPainter.drawRoundedRect(QRectF(aRect).adjusted(1, 1, -1, -1), 4, 4);
        aPainter.restore();
    }
}

// Finds the caption a press would drag the window by. The climb stops at the first interactive
// plugin, so a button inside a caption can be clicked without moving the window.
TDuPlugin* TDuCanvas::CaptionAt(TDuPlugin* aPlugin) const
{
    for (TDuPlugin* plugin = aPlugin; plugin; plugin = plugin->Parent()) {
        if (plugin->IsCaption())
            return plugin;
        if (IsInteractive(plugin->Kind()))
            return nullptr;
    }
    return nullptr;
}

// The nearest scroller, the plugin itself included; null when the point hit nothing or nothing
// around it scrolls.
TDuPlugin* TDuCanvas::ListAt(TDuPlugin* aPlugin) const
{
    if (!aPlugin)
        return nullptr;
    return aPlugin->IsScrollable() ? aPlugin : aPlugin->OwnerScroller();
}

// Selects the list row that contains aPlugin and reports the change. False means the notice
// deleted a plugin or the canvas, and the caller must return without touching either. True may
// still come with null in aList and aItem, as for a click outside any row or on the list's own
// background.
bool TDuCanvas::SelectRowOf(TDuPlugin* aPlugin, TDuPlugin** aList, TDuPlugin** aItem)
{
    TDuPlugin* item = nullptr;
    TDuPlugin* list = aPlugin->IsList() ? nullptr : aPlugin->OwnerList(&item);
    *aList = list;
    *aItem = item;
    if (!list || !item)
        return true;
    TDuPlugin* old = TDuSkinWindow::SelectedItem(list);
    if (old == item)
        return true;
    // Both are taken before the notice. The guard is tested first afterwards, because FWindow
    // belongs to the canvas and may be gone with it.
    const std::uint64_t deletes = FWindow->DeleteCount();
    QPointer<TDuCanvas> guard(this);
    // The selection changes before the notice, so the handler finds the new row selected and gets
    // the old one as a parameter.
    FWindow->SelectItem(list, item);
    FWindow->Notify(list, dnListSelChange, reinterpret_cast<std::intptr_t>(old),
                    reinterpret_cast<std::intptr_t>(item));
    return guard && FWindow->DeleteCount() == deletes;
}

// Does what a click or the space key means for a plugin: change its checked state, report that,
// then send dnClick and run the plugin's window action. A deletion during the first notices ends
// it before dnClick.
void TDuCanvas::Activate(TDuPlugin* aPlugin)
{
    QPointer<TDuCanvas> guard(this);
    const std::uint64_t deletes = FWindow->DeleteCount();
    auto alive = [&] { return guard && FWindow->DeleteCount() == deletes; };
    switch (aPlugin->Kind()) {
    case TDuKind::CheckBox:
        aPlugin->SetChecked(!aPlugin->IsChecked());
        FWindow->Notify(aPlugin, dnCheckChanged, aPlugin->IsChecked() ? 1 : 0);
        break;
    case TDuKind::Radio:
    case TDuKind::TabButton:
        // A choice already made is not reported again; such a click sends dnClick alone.
        if (!aPlugin->IsChecked()) {
            // Clears siblings of the same kind and group only, so two radio groups can share one
            // parent. This happens before the notice, which therefore finds just one of them
            // checked.
            if (TDuPlugin* parent = aPlugin->Parent())
                for (TDuPlugin* sibling = parent->FirstChild(); sibling; sibling = sibling->NextSibling())
                    if (sibling != aPlugin && sibling->Kind() == aPlugin->Kind() &&
                        sibling->Group() == aPlugin->Group())
                        sibling->SetChecked(false);
            aPlugin->SetChecked(true);
            FWindow->Notify(aPlugin, dnRadioChoice);
            if (alive() && aPlugin->Kind() == TDuKind::TabButton)
                FWindow->Notify(aPlugin, dnTabSelected, 1);
        }
        break;
    default:
        break;
    }
    if (!alive())
        return;
    // Copied because the click handler may delete the plugin; after the notice only the canvas and
    // the host are needed.
    const std::string action = aPlugin->Action();
    FWindow->Notify(aPlugin, dnClick);
    if (!guard || !FHost)
        return;
    if (action == "close")
        FHost->window()->close();
    else if (action == "minimize")
        FHost->window()->showMinimized();
}

void TDuCanvas::mousePressEvent(QMouseEvent* aEvent)
{
    TDuPlugin* plugin = FWindow->HitTest(aEvent->position().toPoint());
    if (!plugin)
        return;
    // A right press first selects the row, so a handler that opens a menu works on the row under
    // the mouse. The plugin is told first, then its list.
    if (aEvent->button() == Qt::RightButton) {
        QPointer<TDuCanvas> guard(this);
        const std::uint64_t deletes = FWindow->DeleteCount();
        TDuPlugin* list = nullptr;
        TDuPlugin* item = nullptr;
        if (!SelectRowOf(plugin, &list, &item))
            return;
        FWindow->Notify(plugin, dnRightClick);
        // dnRightClick may have deleted plugins, so list and item are checked once more before
        // use.
        if (guard && FWindow->DeleteCount() == deletes && list && item)
            FWindow->Notify(list, dnListRightClick, reinterpret_cast<std::intptr_t>(item));
        return;
    }
    if (aEvent->button() != Qt::LeftButton)
        return;
    // Only remembers the plugin; the click itself is decided at the release.
    FWindow->SetPressed(plugin);
    // A plugin that cannot take focus leaves it to the canvas, which takes it away from an edit
    // being typed in.
    if (plugin->IsFocusable() && !plugin->Widget())
        FWindow->SetFocus(plugin);
    else
        setFocus(Qt::MouseFocusReason);
    if (TDuPlugin* caption = CaptionAt(plugin)) {
        (void)caption;
        // A press that moves the window must not end as a click; with no pressed plugin the
        // release handler stops early.
        FWindow->SetPressed(nullptr);
        QWidget* top = window();
        QWindow* handle = top->windowHandle();
        // Without a window manager (offscreen, bare X) the system move is refused: move by hand.
        if (!handle || !handle->startSystemMove()) {
            FManualMove = true;
            // The grip point relative to the window: a press at (500, 300) on a window at (400,
            // 250) stores (100, 50), and a move to (520, 310) puts the window at (420, 260).
            FMoveOffset = aEvent->globalPosition().toPoint() - top->pos();
        }
    }
    update();
}

void TDuCanvas::mouseMoveEvent(QMouseEvent* aEvent)
{
    // During a manual move the mouse drags the window, so hover is left alone.
    if (FManualMove) {
        window()->move(aEvent->globalPosition().toPoint() - FMoveOffset);
        return;
    }
    FWindow->SetHover(FWindow->HitTest(aEvent->position().toPoint()));
}

void TDuCanvas::mouseReleaseEvent(QMouseEvent* aEvent)
{
    if (aEvent->button() != Qt::LeftButton)
        return;
    if (FManualMove) {
        FManualMove = false;
        return;
    }
    // Read before it is cleared. A click counts only when press and release hit the same plugin
    // and its whole chain is enabled; dragging off before the release cancels it.
    TDuPlugin* pressed = FWindow->Pressed();
    FWindow->SetPressed(nullptr);
    TDuPlugin* plugin = FWindow->HitTest(aEvent->position().toPoint());
    update();
    if (!pressed || plugin != pressed || !EnabledChain(plugin))
        return;
    TDuPlugin* list = nullptr;
    TDuPlugin* item = nullptr;
    // The row is selected before the plugin in it is activated, so a button's handler finds its
    // own row selected. If the selection notice deleted something, plugin may be dangling and is
    // not used.
    if (!SelectRowOf(plugin, &list, &item))
        return;
    Activate(plugin);
}

// Qt sends this in place of the second press, so no plugin is marked pressed and the release that
// follows activates nothing. Only a hit inside a list row is reported.
void TDuCanvas::mouseDoubleClickEvent(QMouseEvent* aEvent)
{
    if (aEvent->button() != Qt::LeftButton)
        return;
    TDuPlugin* plugin = FWindow->HitTest(aEvent->position().toPoint());
    if (!plugin || !EnabledChain(plugin))
        return;
    TDuPlugin* list = nullptr;
    TDuPlugin* item = nullptr;
    if (!SelectRowOf(plugin, &list, &item))
        return;
    if (list && item)
        FWindow->Notify(list, dnDoubleClick, reinterpret_cast<std::intptr_t>(item));
}

void TDuCanvas::wheelEvent(QWheelEvent* aEvent)
{
    TDuPlugin* list = ListAt(FWindow->HitTest(aEvent->position().toPoint()));
    if (!list) {
        // An ignored wheel event goes on to the parent widget, so an outer scroll area can still
        // use it.
        aEvent->ignore();
        return;
    }
    // Exact pixel deltas from touchpads are preferred; otherwise notches are converted. Turning up
    // is positive, so the delta is subtracted to move towards the top.
    const int delta =
        aEvent->pixelDelta().y() != 0 ? aEvent->pixelDelta().y() : aEvent->angleDelta().y() * WheelStep / 120;
    FWindow->SetScrollPos(list, list->Extra().ScrollPos - delta);
}

void TDuCanvas::leaveEvent(QEvent* aEvent)
{
    QWidget::leaveEvent(aEvent);
    // No move event arrives once the mouse is outside, so the last plugin would stay lit without
    // this.
    FWindow->SetHover(nullptr);
}

// Moves along one chain that mixes painted plugins and Qt children. It wraps at both ends: of
// three entries, going back from 0 gives (0 + 3 - 1) % 3 = 2.
void TDuCanvas::MoveFocus(bool aNext)
{
    const std::vector<TDuPlugin*> chain = FWindow->FocusChain();
    if (chain.empty())
        return;
    TDuPlugin* current = FWindow->Focus();
    // A child widget with the Qt focus is the true starting point, even if the skin window
    // remembers another plugin.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->parent() == this)
        current = PluginOf(focus);
    auto at = std::find(chain.begin(), chain.end(), current);
    std::size_t index = 0;
    if (at != chain.end()) {
        const std::size_t position = static_cast<std::size_t>(at - chain.begin());
        index = aNext ? (position + 1) % chain.size() : (position + chain.size() - 1) % chain.size();
    } else if (!aNext) {
        index = chain.size() - 1;
    }
    TDuPlugin* target = chain[index];
    if (QWidget* widget = target->Widget()) {
        widget->setFocus(aNext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // The skin focus is cleared so that no painted plugin keeps it beside the widget. The
        // second setFocus ensures the widget holds the Qt focus in the end, whatever the clearing
        // did to it.
        FWindow->SetFocus(nullptr);
        widget->setFocus(aNext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    } else {
        FWindow->SetFocus(target);
    }
}

bool TDuCanvas::focusNextPrevChild(bool aNext)
{
    MoveFocus(aNext);
    // Returning true tells Qt the move was handled, so Tab circles inside the canvas and does not
    // leave it.
    return true;
}

// Keys go to the plugin with the skin focus. What it does not use passes to QWidget, which hands
// it on to the parent, for instance for Escape in a dialog.
void TDuCanvas::keyPressEvent(QKeyEvent* aEvent)
{
    TDuPlugin* focus = FWindow->Focus();
    if (!focus || !EnabledChain(focus)) {
        QWidget::keyPressEvent(aEvent);
        return;
    }
    const int key = aEvent->key();
    if (focus->IsList()) {
        TDuPluginExtra& extra = focus->Extra();
        FWindow->EnsureLaidOut(focus);
        const std::vector<TDuPlugin*>& items = extra.Items;
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && !items.empty()) {
            auto at = std::find(items.begin(), items.end(), extra.Selected);
            std::size_t index = 0;
            if (at != items.end()) {
                const std::size_t position = static_cast<std::size_t>(at - items.begin());
                // The selection stops at both ends instead of wrapping. With nothing selected,
                // either arrow key picks the first row.
                index = key == Qt::Key_Down ? std::min(position + 1, items.size() - 1)
                                            : (position == 0 ? 0 : position - 1);
            }
            TDuPlugin* old = extra.Selected;
            TDuPlugin* item = items[index];
            // At an end the row stays the same and no notice is sent, though the key is still
            // consumed. old was copied earlier because SelectItem changes the selection it came
            // from.
            if (item != old) {
                FWindow->SelectItem(focus, item);
                FWindow->EnsureItemVisible(focus, item);
                FWindow->Notify(focus, dnListSelChange, reinterpret_cast<std::intptr_t>(old),
                                reinterpret_cast<std::intptr_t>(item));
            }
            return;
        }
        // Enter on a selected row sends the same notice as a double click on it, so one handler
        // serves both.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && extra.Selected) {
            FWindow->Notify(focus, dnDoubleClick, reinterpret_cast<std::intptr_t>(extra.Selected));
            return;
        }
    } else if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        Activate(focus);
        return;
    }
    QWidget::keyPressEvent(aEvent);
}
