/*
 * Builds the HTML body of a promotion mail by appending fragments to one string.
 * BuildPromoteTemplateMailHtml checks the path and gives it to a builder, a director runs the
 * builder's steps, and the finished string is then handed out. ResetHtml has to run first, because
 * it loads the template that the later steps read. Some steps open a div that a later step closes,
 * so the markup is balanced only in the order Construct uses. Names, texts and picture file names
 * pass through HtmlEscape before they enter the markup.
 */
#include "Business/Data/PromoteTemplateMail.h"

#include "Business/Data/StoredName.h"
#include "Platform/HtmlDocument.h"

#include <fmt/format.h>

namespace {

// Appended as it stands and not passed to fmt::format, so the CSS braces are single; as a format
// string they would have to be doubled. The class names must match those the build steps write.
const char* const HeadHtml =
    "\r\n  <HEAD>\r\n    <style> \r\n    \t.box{ width:660px; height:360px; padding:20px; margin:0 auto; "
    "font-size:12px; "
    "color:#797979;} \r\n   \tli,ul{ list-style:none;}\r\n    \tp,li,ul,h3{ padding:0; margin:0;}\r\n    "
    "\t.name{ "
    "font-size:14px; font-weight:bold; color:#535353;}\r\n    \t.name,.tg_info{ padding-bottom:12px;}\r\n    "
    "\t.box "
    "p{\twidth:80px;\tfont-size:14px;\tfont-weight:bold; color:#333; float:left;}\r\n    \t.tg_info span{ "
    "display:block; padding-left:0px; line-height:20px;}\r\n    \t.pro_info .case{ padding:5px 0px 10px 0px; "
    "width: "
    "660px;}\r\n    \t.pro_info .case h3{ font-size: 12px; font-weight: bold; color: #535353;}\r\n    "
    "\t.pro_info "
    ".pro_pic{  padding-top: 10px;}\r\n    \t.pro_info .pro_pic li{ float: left; height: 210px; width: "
    "210px;}\r\n    \t.pro_pic li img {\theight: 200px; width: 200px;}\r\n    \t.pro_info .details span{ "
    "width: "
    "200px;\tdisplay: block;}\r\n    \t.details table td{ line-height: 20px; height: "
    "20px;font-size:12px;color:#797979;}\r\n    \t.pro_info .case .line{\theight: 10px; border-bottom:1px "
    "dotted "
    "#ccc; width:660px; overflow:hidden;}\r\n    \t.details table .details_bt{ width: 200px;}\r\n    "
    "\t.details table "
    "p{ font-size: 12px;\tfont-weight: bold; color: #535353; width: 50px;}\r\n    </style>\r\n  </HEAD>";

} // namespace

// Rounds to two decimals and adds no currency sign: 12.5 gives "12.50" and 1234.5 gives "1234.50".
std::string FormatPromotionPrice(double aPrice)
{
    // fmt formats without the C locale's separators.
    return fmt::format("{:.2f}", aPrice);
}

// Starts a fresh run: without the clear, a second Construct would append to the first result. The
// path must be set before this, and without a manager the template stays null.
void TPromoteTemplateMailBuilder::ResetHtml()
{
    FHtml.clear();
    FpromoteTemplate = TRcPtr<TRcPromoteTemplate>(
        PromoteTemplateManager() ? PromoteTemplateManager()->GetPromoteTemplate(FPromoteTemplateRespath.Get())
                                 : nullptr);
}

void TPromoteTemplateMailBuilder::BuildHead()
{
    FHtml += HeadHtml;
}

void TPromoteTemplateMailBuilder::BuildBoxBegin()
{
    FHtml += "\r\n\t<div class=\"box\">";
}

void TPromoteTemplateMailBuilder::BuildTemplateInfo()
{
    // A null template gives two empty strings, so the name and info blocks are still written, only
    // blank.
    const std::string name = FpromoteTemplate ? FpromoteTemplate->Name() : std::string();
    const std::string content = FpromoteTemplate ? FpromoteTemplate->PromotionContent() : std::string();
    FHtml +=
        fmt::format("\r\n\t\t<div class=\"name\">{}</div>\r\n        <div class=\"tg_info\">\r\n            "
                    "<span>{}</span>\r\n\t\t</div>",
                    HtmlEscape(name), HtmlEscape(content));
}

void TPromoteTemplateMailBuilder::BuildProductsBegin()
{
    FHtml += "\r\n        <div class=\"pro_info\">";
}

void TPromoteTemplateMailBuilder::BuildProducts()
{
    // A loaded template also means the manager existed when ResetHtml ran; the manager calls below
    // rely on that.
    if (!FpromoteTemplate)
        return;
    TRcResIdList* items = PromoteTemplateManager()->GetPromoteTemplateItems(FPromoteTemplateRespath.Get(),
                                                                            FpromoteTemplate.Get());
    if (!items)
        return;
    // Adds the item id to the template path, so BuildProduct gets [account, promote-template
    // folder, template, item].
    for (TRcResId* item : *items)
        BuildProduct(FPromoteTemplateRespath->Append(item));
}

void TPromoteTemplateMailBuilder::BuildProduct(TRcResPath* aItemPath)
{
    TRcProduct* product = PromoteTemplateManager()->GetPromoteTemplateItemProduct(aItemPath);
    // Leaves before anything is appended, so an item without a product leaves no half-open block
    // behind.
    if (!product)
        return;
    TRcPtr<TRcProductImageList> images = PromoteTemplateManager()->GetPromoteTemplateItemImages(aItemPath);
    FHtml +=
        fmt::format("\r\n            <div class=\"case\">\r\n            \t<h3>{}</h3>\r\n            \t<ul "
                    "class=\"pro_pic\">",
                    HtmlEscape(product->Name()));
    // Without an image list the ul stays empty but is still closed below.
    if (images)
        for (TRcProductImage* image : *images) {
            // The id is turned into a file name next, so an image whose id fails this check is
            // left out while the others still appear.
            if (!IsStoredIdText(image->Id()))
                continue;
            FHtml += fmt::format("\r\n                    <li><img src=\"{}\" /></li> ",
                                 HtmlEscape(ProductCatalogue::ImageFileName(image->Id()).string()));
        }
    FHtml += "\r\n            \t</ul>";
    // Closes the case div opened above, after the details table and the dotted line. The price is
    // a formatted number and needs no escaping.
    FHtml += fmt::format(
        "\r\n                <div class=\"details\">\r\n            \t\t<table width=\"660\" border=\"0\" "
        "cellpadding=\"0\" cellspacing=\"0\">\r\n                    \t<tr><td "
        "class=\"details_bt\"><p>型号：</p>{}</td>"
        "<td class=\"details_bt\"><p>单价：</p>{}</td></tr>\r\n                    \t<tr><td "
        "colspan=\"2\"><p>备注：</p>{}</td></tr>\r\n                    </table>\r\n            \t</div>\r\n "
        "         "
        "      <div class=\"line\"></div>\r\n            </div>",
        HtmlEscape(product->Model()), FormatPromotionPrice(product->Price()), HtmlEscape(product->Remarks()));
}

void TPromoteTemplateMailBuilder::BuildProductsEnd()
{
    FHtml += "\r\n        </div>";
}

void TPromoteTemplateMailBuilder::BuildBoxEnd()
{
    FHtml += "\r\n\t</div>";
}

// Adds nothing, since the head fragment opens no html or body element that would need closing
// here.
void TPromoteTemplateMailBuilder::BuildTail() {}

void TPromoteTemplateMailDirector::Construct()
{
    TPromoteTemplateMailBuilder* b = FPromoteTemplateMailBuilder.Get();
    b->ResetHtml();
    b->BuildHead();
    b->BuildBoxBegin();
    b->BuildTemplateInfo();
    b->BuildProductsBegin();
    b->BuildProducts();
    b->BuildProductsEnd();
    b->BuildBoxEnd();
    b->BuildTail();
}

// aHtml is assigned only after the whole build, so it keeps its old value if the path check or a
// step raises.
void BuildPromoteTemplateMailHtml(TRcResPath* aResPath, std::string& aHtml)
{
    CheckPromoteTemplatePath(aResPath);
    auto builder = MakeRc<TPromoteTemplateMailBuilder>();
    builder->SetPromoteTemplateRespath(aResPath);
    auto director = MakeRc<TPromoteTemplateMailDirector>(builder.Get());
    director->Construct();
    aHtml = builder->GetHtml();
}

std::string BuildPromoteTemplateMailHtml(TRcResPath* aResPath)
{
    std::string html;
    BuildPromoteTemplateMailHtml(aResPath, html);
    return html;
}
