/*
 * Follows product pictures from a saved promotion template into a mail body. The template is
 * saved, its HTML is built from the stored path and written as the draft's body with plain file
 * paths, and the sendable body is made from that. The last step runs once without an allowed
 * folder and once with the catalogue's picture folder.
 */
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/CatalogueFixture.h"
#include "Business/Data/PromoteTemplateMail.h"

namespace {

using PromotionMail = CatalogueFixture;

// The promotion body goes into a draft as its edited body; the catalogue's picture folder must be
// allowed when the sendable body is made, so the pictures travel as inline parts.
TEST_F(PromotionMail, CataloguePicturesBecomeInlineFiles)
{
    TRcPtr<TRcAccountForSqlite> account = NewAccount("a@example.com");
    TRcPtr<TRcProduct> lamp = SavedProduct(GroupPath(NewIdString()), "灯", 2, 9.9);
    auto t = PromoteTemplateManager()->CreatePromoteTemplate();
    t->SetName("春");
    auto item = PromoteTemplateManager()->CreatePromoteTemplateItem();
    item->SetProductId(lamp->Id());
    // Every picture of the product is chosen, so the inline file count further down is the
    // product's picture count, two.
    for (TRcProductImage* picture : *lamp->Images()) {
        auto chosen = PromoteTemplateManager()->CreatePromoteTemplateItemImage();
        chosen->SetProductImageId(picture->Id());
        item->ProductImages()->Add(chosen.Get());
    }
    t->Items()->Add(item.Get());
    TRcPtr<TRcResPath> path(
        PromoteTemplateManager()->SavePromoteTemplate(FolderPath(account.Get()), t.Get()));
    // Reads the template by its path, so it has to be saved before this call.
    const std::string html = BuildPromoteTemplateMailHtml(path.Get());

    TTempFileManager files(Data());
    // Each round uses a new mail object, so files accepted in one cannot show up in the other.
    for (bool allowed : {false, true}) {
        auto complex = MakeRc<TRcMailComplex>(&files);
        complex->BuildEmptyWithRawNoVaild();
        // Must come before the next call, which takes this body as its source.
        complex->NoCidHtmlBody()->WriteHtmlContent(html);
        complex->MakeCidHtmlBodyByNoCidHtmlBody(allowed ? ProductCatalogue::ImageFolder().string()
                                                        : std::string());
        const std::string body = complex->HtmlBody()->ReadHtmlContent();
        if (!allowed) {
            EXPECT_EQ(complex->HtmlFileList()->Count(), 0) << "files nobody allowed never travel";
            continue;
        }
        ASSERT_EQ(complex->HtmlFileList()->Count(), 2);
        // The list names the catalogue's own file and keeps the order of the product's pictures.
        EXPECT_EQ(complex->HtmlFileList()->GetItem(0)->FileName(), lamp->Images()->GetItem(0)->FileName());
        EXPECT_NE(body.find("src=\"cid:"), std::string::npos);
        // No path of the local picture folder may remain in the body that is sent.
        EXPECT_EQ(body.find(ImageFolder().string()), std::string::npos);
    }
}

} // namespace
