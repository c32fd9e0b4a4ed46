#pragma once

#include "Core/ResourceManager.h"

#include <string>

// The order the mail list asks for; the values are those of the mail manager's query.
enum TAccountMailListOpertionSordMode : int32_t
{
    amlosmDefault = 0,
    amlosmSubject = 1,
    amlosmSize = 2,
    amlosmReadedFlag = 3,
    amlosmNoReadedFlag = 4
};

// The mail list option of the mail window: the filter texts and the order.
class IAccountMailListOpertion
{
public:
    virtual std::string GetSubjectContainText() const = 0;
    virtual std::string GetFromContainText() const = 0;
    virtual std::string GetToContainText() const = 0;
    virtual TAccountMailListOpertionSordMode GetSortMode() const = 0;

protected:
    ~IAccountMailListOpertion() = default;
};

// Created with empty texts and the default order; the window sets the fields.
class TRcAccountMailListOpertionImpl : public TRcObject, public IListOpertion, public IAccountMailListOpertion
{
public:
    TRcAccountMailListOpertionImpl() = default;
    std::string GetSubjectContainText() const override { return FSubjectContainText; }
    std::string GetFromContainText() const override { return FFromContainText; }
    std::string GetToContainText() const override { return FToContainText; }
    TAccountMailListOpertionSordMode GetSortMode() const override { return FSortMode; }

    std::string FFromContainText;
    std::string FSubjectContainText;
    std::string FToContainText;
    TAccountMailListOpertionSordMode FSortMode = amlosmDefault;

protected:
    ~TRcAccountMailListOpertionImpl() override = default;
};

// The visitor factory of the mails (of a folder, or the mails related to one mail). Called once
// at start-up and once at shut-down (before CheckResVisitorFactoriesUnregistered).
void RegisterAccountMailResVisitorFactories();
void UnRegisterAccountMailResVisitorFactories();
