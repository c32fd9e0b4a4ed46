/*
 * Keeps a skin's images, styles, fonts and colours by name and paints styles with them.
 * DuPaintStyle walks a style's items in order, picks those that fit the state, insets the
 * rectangle and draws a fill or calls DuPaintImage, which gets a pixmap of the needed size from
 * TDuImage. Items name their images and the name is looked up at each paint, so an image may be
 * registered after the style that uses it. Text items are not drawn here; TextItem and StyleFont
 * serve the code that needs them.
 */
#include "Ui/Skin/DuResources.h"

#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <qdrawutil.h>

#include <cmath>

TDuImage::TDuImage(std::string aName) : FName(std::move(aName)) {}

TDuImage::~TDuImage() = default;

bool TDuImage::LoadFromFile(const std::string& aFileName)
{
    const QString file = QString::fromStdString(aFileName);
    // Cached pixmaps were scaled from the earlier source. A failed load leaves that source in
    // place.
    FCache.clear();
    if (file.endsWith(".svg", Qt::CaseInsensitive)) {
        auto svg = std::make_unique<QSvgRenderer>(file);
        if (!svg->isValid())
            return false;
        FSvg = std::move(svg);
        return true;
    }
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    FPixmap = QPixmap::fromImage(image);
    return true;
}

bool TDuImage::LoadFromIcon(const QIcon& aIcon)
{
    if (aIcon.isNull())
        return false;
    FIcon = aIcon;
    FCache.clear();
    return true;
}

bool TDuImage::IsNull() const
{
    return !FSvg && FPixmap.isNull() && FIcon.isNull();
}

QSize TDuImage::Size() const
{
    // SVG, then pixmap, then icon, the same order as in Pixmap, so the size belongs to the source
    // that gets drawn.
    if (FSvg)
        return FSvg->defaultSize();
    if (!FPixmap.isNull())
        return FPixmap.deviceIndependentSize().toSize();
    // An icon may hold several sizes, so a fixed one is reported.
    if (!FIcon.isNull())
        return QSize(16, 16);
    return {};
}

QPixmap TDuImage::Pixmap(QSize aSize, qreal aRatio) const
{
    if (aSize.isEmpty())
        return {};
    // Rounded up so that no device pixel is left uncovered: 13 by 13 at ratio 1.25 is 16.25, which
    // gives 17 by 17.
    const QSize device(static_cast<int>(std::ceil(aSize.width() * aRatio)),
                       static_cast<int>(std::ceil(aSize.height() * aRatio)));
    const auto key = std::make_pair(device.width(), device.height());
    if (auto found = FCache.find(key); found != FCache.end())
        return found->second;
    QPixmap result;
    if (FSvg) {
        QImage image(device, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        FSvg->render(&painter);
        painter.end();
        result = QPixmap::fromImage(image);
    } else if (!FPixmap.isNull()) {
        // The proportions are the caller's business; DuPaintImage has settled them before it asks.
        result = FPixmap.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (!FIcon.isNull()) {
        result = FIcon.pixmap(device);
    }
    result.setDevicePixelRatio(aRatio);
    // Few sizes are ever asked for; the bound keeps an animated resize from growing the cache.
    if (FCache.size() > 16)
        FCache.clear();
    // Inserted after the clearing, so the newest pixmap survives it.
    FCache.emplace(key, result);
    return result;
}

void TDuStyle::AddImageItem(const std::string& aImageName, TDuImageMode aMode)
{
    TDuStyleItem item;
    item.Type = TDuStyleItem::Image;
    item.ImageName = aImageName;
    item.Mode = aMode;
    FItems.push_back(std::move(item));
}

const TDuStyleItem* TDuStyle::TextItem(unsigned aState) const
{
    // The first match wins, so a style must list its text for special states before the general
    // one.
    for (const TDuStyleItem& item : FItems)
        if (item.Type == TDuStyleItem::Text && DuStateMatches(item.State, aState))
            return &item;
    return nullptr;
}

TDuResManager::TDuResManager()
{
    FDefaultFont = QFont(QStringLiteral("Noto Sans CJK SC"));
    FDefaultFont.setPixelSize(13);
}

TDuResManager::~TDuResManager() = default;

TDuImage* TDuResManager::FindImage(const std::string& aName) const
{
    auto found = FImages.find(aName);
    return found == FImages.end() ? nullptr : found->second.get();
}

TDuStyle* TDuResManager::FindStyle(const std::string& aName) const
{
    auto found = FStyles.find(aName);
    return found == FStyles.end() ? nullptr : found->second.get();
}

void* TDuResManager::FindResource(const std::string& aName, int aKind) const
{
    // The caller must cast the result to the type that aKind stands for, TDuImage or TDuStyle;
    // other kinds give nil.
    if (aKind == drkImage)
        return FindImage(aName);
    if (aKind == drkStyle)
        return FindStyle(aName);
    return nullptr;
}

std::unique_ptr<TDuImage> TDuResManager::CreateImage(const std::string& aName) const
{
    // The caller owns the new image, and FindImage does not know it until RegisterImage takes it.
    return std::make_unique<TDuImage>(aName);
}

std::unique_ptr<TDuStyle> TDuResManager::CreateStyle(const std::string& aName) const
{
    return std::make_unique<TDuStyle>(aName);
}

TDuImage* TDuResManager::RegisterImage(std::unique_ptr<TDuImage> aImage)
{
    // Taken before the move empties aImage, which must not be null. An image already registered
    // under this name is destroyed, so pointers to it become invalid.
    TDuImage* image = aImage.get();
    FImages[image->Name()] = std::move(aImage);
    return image;
}

TDuStyle* TDuResManager::RegisterStyle(std::unique_ptr<TDuStyle> aStyle)
{
    // Replaces and frees a style of the same name, just as RegisterImage does.
    TDuStyle* style = aStyle.get();
    FStyles[style->Name()] = std::move(aStyle);
    return style;
}

TDuImage* TDuResManager::FindOrCreateImage(const std::string& aName)
{
    if (TDuImage* found = FindImage(aName))
        return found;
    return RegisterImage(CreateImage(aName));
}

TDuStyle* TDuResManager::FindOrCreateStyle(const std::string& aName)
{
    if (TDuStyle* found = FindStyle(aName))
        return found;
    return RegisterStyle(CreateStyle(aName));
}

QFont TDuResManager::Font(const std::string& aName) const
{
    auto found = FFonts.find(aName);
    return found == FFonts.end() ? FDefaultFont : found->second;
}

QColor TDuResManager::Color(const std::string& aNameOrValue) const
{
    if (aNameOrValue.empty())
        return {};
    // Named colours come first, so a skin can redefine even "transparent". An unknown name gives
    // an invalid colour, which DuPaintStyle treats as no fill or no border.
    if (auto found = FColors.find(aNameOrValue); found != FColors.end())
        return found->second;
    if (aNameOrValue[0] == '#')
        return QColor(QString::fromStdString(aNameOrValue));
    if (aNameOrValue == "transparent")
        return QColor(Qt::transparent);
    return {};
}

QFont TDuResManager::StyleFont(const std::string& aStyleName) const
{
    const TDuStyle* style = FindStyle(aStyleName);
    if (!style)
        return FDefaultFont;
    // The first text item decides, whatever its state, so a style whose states use different fonts
    // is measured with the first one.
    for (const TDuStyleItem& item : style->Items())
        if (item.Type == TDuStyleItem::Text)
            return Font(item.FontName);
    return FDefaultFont;
}

int TDuResManager::TextWidthForStyle(const std::string& aStyleName, const std::string& aText) const
{
    return QFontMetrics(StyleFont(aStyleName)).horizontalAdvance(QString::fromStdString(aText));
}

QRect DuInsetRect(const QRect& aRect, const QMargins& aInset)
{
    // Positive insets come off first, because negative ones count from the edges that remain. In a
    // 100 by 20 rectangle at (0, 0), top -1 gives 19 + 1 - 1 = 19, a line one pixel high at y 19;
    // with bottom 2 as well it lies at y 17.
    QRect rect = aRect.marginsRemoved(QMargins(std::max(0, aInset.left()), std::max(0, aInset.top()),
                                               std::max(0, aInset.right()), std::max(0, aInset.bottom())));
    // A negative inset keeps that many pixels at the opposite edge (a line along the bottom: top -1).
    if (aInset.top() < 0)
        rect.setTop(rect.bottom() + 1 + aInset.top());
    // QRect's bottom is the last row inside: -3 sets it to top + 2, which leaves three rows.
    if (aInset.bottom() < 0)
        rect.setBottom(rect.top() - 1 - aInset.bottom());
    if (aInset.left() < 0)
        rect.setLeft(rect.right() + 1 + aInset.left());
    if (aInset.right() < 0)
        rect.setRight(rect.left() - 1 - aInset.right());
    return rect;
}

bool DuStateMatches(unsigned aItemState, unsigned aState)
{
    if (aItemState == dsAny)
        return true;
    // dsNormal and dsUnchecked ask for missing bits, so each is tested and then removed from the
    // mask. An item with dsNormal and dsChecked fits a checked plugin, but no longer fits once it
    // is hovered.
    if (aItemState & dsNormal) {
        if (aState & (dsHover | dsPressed | dsDisabled))
            return false;
        aItemState &= ~unsigned(dsNormal);
    }
    if (aItemState & dsUnchecked) {
        if (aState & dsChecked)
            return false;
        aItemState &= ~unsigned(dsUnchecked);
    }
    // Further bits in aState do no harm: an item for dsHover also fits a plugin that is hovered
    // and checked.
    return (aState & aItemState) == aItemState;
}

void DuPaintImage(QPainter& aPainter, const TDuImage& aImage, const QRect& aRect, TDuImageMode aMode,
                  const QMargins& aSlices)
{
    if (aImage.IsNull() || aRect.isEmpty())
        return;
    const qreal ratio = aPainter.device() ? aPainter.device()->devicePixelRatioF() : 1.0;
    switch (aMode) {
    case TDuImageMode::Stretch:
        aPainter.drawPixmap(aRect, aImage.Pixmap(aRect.size(), ratio));
        break;
    case TDuImageMode::Center:
    case TDuImageMode::Fit: {
        QSize size = aImage.Size();
        // Center only shrinks: a 20 by 20 image stays so in a 50 by 50 rectangle, while Fit
        // enlarges it to fill. One of 200 by 100 becomes 50 by 25 in both modes.
        if (aMode == TDuImageMode::Fit || size.width() > aRect.width() || size.height() > aRect.height())
            size = size.scaled(aRect.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), size);
        target.moveCenter(aRect.center());
        aPainter.drawPixmap(target, aImage.Pixmap(size, ratio));
        break;
    }
    case TDuImageMode::NinePatch: {
        // The slices are measured in the image's own pixels, so it is taken unscaled; the drawing
        // call does the stretching.
        const QPixmap whole = aImage.Pixmap(aImage.Size(), 1.0);
        qDrawBorderPixmap(&aPainter, aRect, aSlices, whole);
        break;
    }
    }
}

void DuPaintStyle(QPainter& aPainter, const TDuResManager& aRes, const TDuStyle& aStyle, const QRect& aRect,
                  unsigned aState)
{
    // Every matching item is painted, later ones over earlier ones, unlike TextItem, which stops
    // at the first.
    for (const TDuStyleItem& item : aStyle.Items()) {
        if (!DuStateMatches(item.State, aState))
            continue;
        const QRect rect = DuInsetRect(aRect, item.Inset);
        // Insets larger than the rectangle turn it inside out, and the item is skipped.
        if (!rect.isValid())
            continue;
        if (item.Type == TDuStyleItem::Fill) {
            const bool border = item.BorderWidth > 0 && item.Border.isValid();
            if (!item.Color.isValid() && !border)
                continue;
            aPainter.save();
            aPainter.setRenderHint(QPainter::Antialiasing, item.Radius > 0);
            aPainter.setBrush(item.Color.isValid() ? QBrush(item.Color) : QBrush(Qt::NoBrush));
            if (border) {
                aPainter.setPen(QPen(item.Border, item.BorderWidth));
            } else {
                aPainter.setPen(Qt::NoPen);
            }
            // A pen is centred on its path, so the shape shrinks by half the border to keep it
            // inside the rectangle: a width of 2 moves each edge in by 1.
            const qreal half = border ? item.BorderWidth / 2.0 : 0.0;
            const QRectF shape = QRectF(rect).adjusted(half, half, -half, -half);
            if (item.Radius > 0) {
                aPainter.drawRoundedRect(shape, item.Radius, item.Radius);
            } else {
                aPainter.drawRect(shape);
            }
            aPainter.restore();
        } else if (item.Type == TDuStyleItem::Image) {
            // A name with no registered image paints nothing, and the remaining items still
            // follow.
            if (const TDuImage* image = aRes.FindImage(item.ImageName))
                DuPaintImage(aPainter, *image, rect, item.Mode, item.Slices);
        }
    }
}
