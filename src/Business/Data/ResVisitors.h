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

// The visitor factories of the kinds of this layer: accounts, mail folders, product groups,
// products, product pictures, promote-template folders, promote templates and their items.
// Called once at start-up and once at shut-down (before CheckResVisitorFactoriesUnregistered).
void RegisterBusinessDataResVisitorFactories();
void UnRegisterBusinessDataResVisitorFactories();
