#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One mailbox: a display name and an address, with the header form ("Text") it is written as.
class TIdEMailAddressItem
{
public:
    TIdEMailAddressItem() = default;
    // Parsed as by SetText.
    explicit TIdEMailAddressItem(std::string_view aText) { SetText(aText); }
    TIdEMailAddressItem(std::string aName, std::string aAddress)
        : FAddress(std::move(aAddress)), FName(std::move(aName))
    {
    }

    void Assign(const TIdEMailAddressItem& aSource);

    const std::string& Address() const { return FAddress; }
    void SetAddress(std::string aAddress) { FAddress = std::move(aAddress); }
    const std::string& Name() const { return FName; }
    void SetName(std::string aName) { FName = std::move(aName); }

    // Header form: address alone, name + "<address>", or quoted name + "<address>".
    std::string Text() const;
    // Parses one mailbox; Address and Name are rebuilt from scratch. Never fails.
    void SetText(std::string_view aText);

    // Before / after the last "@" (empty without "@").
    std::string User() const;
    std::string Domain() const;
    // Replaces the part before the first "@" / everything from the first "@" on.
    void SetUser(std::string_view aUser);
    void SetDomain(std::string_view aDomain);

    bool operator==(const TIdEMailAddressItem& aOther) const = default;

private:
    std::string FAddress;
    std::string FName;
};

// An ordered list of mailboxes: the From, To, Cc, Bcc and Reply-To of a message.
class TIdEMailAddressList
{
public:
    TIdEMailAddressList() = default;
    TIdEMailAddressList(const TIdEMailAddressList& aOther) { AddItems(&aOther); }
    TIdEMailAddressList& operator=(const TIdEMailAddressList& aOther);

    std::size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    TIdEMailAddressItem& operator[](std::size_t aIndex) { return *FItems.at(aIndex); }
    const TIdEMailAddressItem& operator[](std::size_t aIndex) const { return *FItems.at(aIndex); }
    TIdEMailAddressItem& Items(std::size_t aIndex) { return *FItems.at(aIndex); }
    const TIdEMailAddressItem& Items(std::size_t aIndex) const { return *FItems.at(aIndex); }

    // A new empty item at the end.
    TIdEMailAddressItem& Add();
    TIdEMailAddressItem& Add(std::string_view aText);
    void Delete(std::size_t aIndex);
    void Clear() { FItems.clear(); }
    // Copies of every item of another list (nil ignored).
    void AddItems(const TIdEMailAddressList* aList);
    // The Text of every item, one per entry.
    void FillTStrings(std::vector<std::string>& aStrings) const;

    // Texts joined by ", ".
    std::string EMailAddresses() const;
    // Parses a list (groups, comments, quoted names); a blank value gives an empty list.
    void SetEMailAddresses(std::string_view aValue);

    void SortByDomain();
    void GetDomains(std::vector<std::string>& aStrings) const;
    void AddressesByDomain(TIdEMailAddressList& aList, std::string_view aDomain) const;

private:
    std::vector<std::unique_ptr<TIdEMailAddressItem>> FItems;
};
