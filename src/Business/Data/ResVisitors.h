#pragma once

#include "Core/ResourceManager.h"

#include <string>

// The product list option of the catalogue window: the ids of its two pseudo-groups.
class IProductListOpertion
{
public:
    virtual std::string GetAllPathId() const = 0;
    virtual std::string GetNoGroupPathId() const = 0;

protected:
    ~IProductListOpertion() = default;
};

class TRcProductListOpertionImpl : public TRcObject, public IListOpertion, public IProductListOpertion
{
public:
    TRcProductListOpertionImpl() = default;
    std::string GetAllPathId() const override { return FAllPathId; }
    std::string GetNoGroupPathId() const override { return FNoGroupPathId; }

    std::string FAllPathId;
    std::string FNoGroupPathId;

protected:
    ~TRcProductListOpertionImpl() override = default;
};

// The contact list option of the address-book window: the ids of its two pseudo-groups (all
// contacts, ungrouped contacts).
class IContactsListOpertion
{
public:
    virtual std::string GetAllPathid() const = 0;
    virtual std::string GetNoGroupPathid() const = 0;

protected:
    ~IContactsListOpertion() = default;
};

class TRcContactsListOpertionImpl : public TRcObject, public IListOpertion, public IContactsListOpertion
{
public:
    TRcContactsListOpertionImpl() = default;
    std::string GetAllPathid() const override { return FAllPathid; }
    std::string GetNoGroupPathid() const override { return FNoGroupPathid; }

    std::string FAllPathid;
    std::string FNoGroupPathid;

protected:
    ~TRcContactsListOpertionImpl() override = default;
};

// The template list option: the language passed on to the template manager (-1 when absent).
class ITemplateListOpertion
{
public:
    virtual int GetLanguage() const = 0;

protected:
    ~ITemplateListOpertion() = default;
};

class TRcTemplateListOpertionImpl : public TRcObject, public IListOpertion, public ITemplateListOpertion
{
public:
    explicit TRcTemplateListOpertionImpl(int aLanguage = -1) : FLanguage(aLanguage) {}
    int GetLanguage() const override { return FLanguage; }

    int FLanguage;

protected:
    ~TRcTemplateListOpertionImpl() override = default;
};

// The visitor factories of the kinds of this layer: accounts, mail folders, address-book folders,
// groups and contacts, template and letter folders, templates, letters, black and white lists,
// subject filters, signatures, secretaries, conversations and their items, product groups,
// products, product pictures, promote-template folders, promote templates and their items.
// Called once at start-up and once at shut-down (before CheckResVisitorFactoriesUnregistered).
void RegisterBusinessDataResVisitorFactories();
void UnRegisterBusinessDataResVisitorFactories();
