#pragma once

#include "Business/Data/PromoteTemplate.h"

#include <string>

// The HTML body of a promotion mail built from a promote template: its name and promotion text,
// then per item the product's name, its chosen pictures (by their stored file names) and a table of
// model, unit price and remarks.

// Builds the HTML step by step.
class TPromoteTemplateMailBuilder : public TRcObject
{
public:
    TPromoteTemplateMailBuilder() = default;

    TRcResPath* PromoteTemplateRespath() const { return FPromoteTemplateRespath.Get(); }
    void SetPromoteTemplateRespath(TRcResPath* aValue)
    {
        FPromoteTemplateRespath = TRcPtr<TRcResPath>(aValue);
    }
    const std::string& GetHtml() const { return FHtml; }

    void ResetHtml();
    void BuildHead();
    void BuildBoxBegin();
    void BuildTemplateInfo();
    void BuildProductsBegin();
    void BuildProducts();
    void BuildProduct(TRcResPath* aItemPath);
    void BuildProductsEnd();
    void BuildBoxEnd();
    void BuildTail();

protected:
    ~TPromoteTemplateMailBuilder() override = default;

private:
    std::string FHtml;
    TRcPtr<TRcResPath> FPromoteTemplateRespath;
    TRcPtr<TRcPromoteTemplate> FpromoteTemplate;
};

// Runs the builder's steps in order.
class TPromoteTemplateMailDirector : public TRcObject
{
public:
    explicit TPromoteTemplateMailDirector(TPromoteTemplateMailBuilder* aBuilder)
        : FPromoteTemplateMailBuilder(aBuilder)
    {
    }
    void Construct();

protected:
    ~TPromoteTemplateMailDirector() override = default;

private:
    TRcPtr<TPromoteTemplateMailBuilder> FPromoteTemplateMailBuilder;
};

// Raises the path check's reason unless aResPath is [account, promote-template folder, template].
void BuildPromoteTemplateMailHtml(TRcResPath* aResPath, std::string& aHtml);
std::string BuildPromoteTemplateMailHtml(TRcResPath* aResPath);

// Two decimals with a point, whatever the process locale.
std::string FormatPromotionPrice(double aPrice);
