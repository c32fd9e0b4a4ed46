#pragma once

#include "Ui/Skin/DuTypes.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QPixmap>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;
class QRect;
class QSvgRenderer;

// An image resource: a bitmap, an SVG drawn at the size asked, or an icon.
class TDuImage
{
public:
    explicit TDuImage(std::string aName);
    ~TDuImage();

    const std::string& Name() const { return FName; }
    // PNG, JPEG or SVG; false when the file cannot be read.
    bool LoadFromFile(const std::string& aFileName);
    bool LoadFromIcon(const QIcon& aIcon);
    bool IsNull() const;
    // The natural size in device-independent pixels.
    QSize Size() const;
    // A pixmap of that size for the device pixel ratio, cached per size.
    QPixmap Pixmap(QSize aSize, qreal aRatio) const;

private:
    std::string FName;
    QPixmap FPixmap;
    QIcon FIcon;
    std::unique_ptr<QSvgRenderer> FSvg;
    mutable std::map<std::pair<int, int>, QPixmap> FCache;
};

// The states a style item can be limited to.
enum TDuState : unsigned
{
    dsAny = 0,
    dsNormal = 1, // neither hovered, pressed nor disabled
    dsHover = 2,
    dsPressed = 4,
    dsChecked = 8, // checked check box, radio or tab button; the selected list item
    dsDisabled = 16,
    dsFocus = 32,
    dsUnchecked = 64,
};

enum class TDuImageMode
{
    Stretch,
    Center,
    NinePatch,
    Fit,
};

// One drawing step of a style: a filled rounded rectangle, an image, or the text's font and colour.
struct TDuStyleItem
{
    enum TType
    {
        Fill,
        Image,
        Text
    } Type = Fill;
    unsigned State = dsAny; // all bits must be set on the plugin (dsNormal alone: no hover/pressed/disabled)
    QColor Color;           // fill colour; text colour for Text
    QColor Border;
    int BorderWidth = 0;
    int Radius = 0;
    QMargins Inset; // the item's rectangle inside the plugin's
    std::string ImageName;
    TDuImageMode Mode = TDuImageMode::Stretch;
    QMargins Slices;      // nine-patch borders
    std::string FontName; // Text: a font resource
    int Align = 0;        // Qt::Alignment flags; 0 = left, vertically centred
    QMargins Padding;
};

class TDuStyle
{
public:
    explicit TDuStyle(std::string aName) : FName(std::move(aName)) {}
    const std::string& Name() const { return FName; }
    std::vector<TDuStyleItem>& Items() { return FItems; }
    const std::vector<TDuStyleItem>& Items() const { return FItems; }
    void AddImageItem(const std::string& aImageName, TDuImageMode aMode);
    // The first text item matching the state, or nil.
    const TDuStyleItem* TextItem(unsigned aState) const;

private:
    std::string FName;
    std::vector<TDuStyleItem> FItems;
};

// Every image, font, colour and style of the skin by name. Resources are made unregistered
// (Create...), filled, then registered; FindOrCreate does both at once.
class TDuResManager
{
public:
    TDuResManager();
    ~TDuResManager();

    TDuImage* FindImage(const std::string& aName) const;
    TDuStyle* FindStyle(const std::string& aName) const;
    // Nil when there is no such resource; aKind is drkImage or drkStyle.
    void* FindResource(const std::string& aName, int aKind) const;

    std::unique_ptr<TDuImage> CreateImage(const std::string& aName) const;
    std::unique_ptr<TDuStyle> CreateStyle(const std::string& aName) const;
    // Takes the resource over; one of the same name is replaced.
    TDuImage* RegisterImage(std::unique_ptr<TDuImage> aImage);
    TDuStyle* RegisterStyle(std::unique_ptr<TDuStyle> aStyle);
    TDuImage* FindOrCreateImage(const std::string& aName);
    TDuStyle* FindOrCreateStyle(const std::string& aName);

    void SetFont(const std::string& aName, const QFont& aFont) { FFonts[aName] = aFont; }
    // The named font; the skin's default font when there is none.
    QFont Font(const std::string& aName) const;
    void SetDefaultFont(const QFont& aFont) { FDefaultFont = aFont; }
    const QFont& DefaultFont() const { return FDefaultFont; }

    void SetColor(const std::string& aName, const QColor& aColor) { FColors[aName] = aColor; }
    // A colour name of the skin or a "#rrggbb" / "#aarrggbb" text; invalid when neither.
    QColor Color(const std::string& aNameOrValue) const;

    // The font of the style's first text item (the default font when it has none).
    QFont StyleFont(const std::string& aStyleName) const;
    // The pixel width of the text in the style's font.
    int TextWidthForStyle(const std::string& aStyleName, const std::string& aText) const;

private:
    std::unordered_map<std::string, std::unique_ptr<TDuImage>> FImages;
    std::unordered_map<std::string, std::unique_ptr<TDuStyle>> FStyles;
    std::unordered_map<std::string, QFont> FFonts;
    std::unordered_map<std::string, QColor> FColors;
    QFont FDefaultFont;
};

// Draws the style's items matching the state into the rectangle.
void DuPaintStyle(QPainter& aPainter, const TDuResManager& aRes, const TDuStyle& aStyle, const QRect& aRect,
                  unsigned aState);
// Draws an image into the rectangle in the mode given.
void DuPaintImage(QPainter& aPainter, const TDuImage& aImage, const QRect& aRect, TDuImageMode aMode,
                  const QMargins& aSlices = {});
// The item's rectangle: each inset taken from its edge; a negative one keeps that many pixels at the
// opposite edge.
QRect DuInsetRect(const QRect& aRect, const QMargins& aInset);
// True when an item limited to aItemState applies to a plugin in aState.
bool DuStateMatches(unsigned aItemState, unsigned aState);
