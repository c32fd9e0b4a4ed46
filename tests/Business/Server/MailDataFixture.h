#pragma once

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountDataFixture.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Platform/TlsContext.h"

// The account of AccountDataFixture with its mail running: the temporary files and the folder,
// address book and mail managers; with aReceiveRules also the name lists and subject filters a
// receive consults. A test's extra CA file is forgotten afterwards.
class MailDataFixture : public AccountDataFixture
{
protected:
    explicit MailDataFixture(bool aReceiveRules = false) : FReceiveRules(aReceiveRules) {}

    void SetUp() override
    {
        AccountDataFixture::SetUp();
        const std::filesystem::path data = FDir / "data";
        TTempFileManager::DataPathSource = [data] { return data; };
        TTempFileManager::BuildInstance();
        TAccountFolderManager::BuildInstance();
        TAccountAddressBookManager::BuildInstance();
        TAccountMailManager::BuildInstance();
        if (FReceiveRules) {
            TNameListManager::BuildInstance();
            TMailFilterManager::BuildInstance();
        }
    }
    void TearDown() override
    {
        if (FReceiveRules) {
            TMailFilterManager::ReleaseInstance();
            TNameListManager::ReleaseInstance();
        }
        TAccountMailManager::ReleaseInstance();
        TAccountAddressBookManager::ReleaseInstance();
        TAccountFolderManager::ReleaseInstance();
        TTempFileManager::ReleaseInstance();
        TTempFileManager::DataPathSource = nullptr;
        TTlsContext::SetExtraCaFile("");
        AccountDataFixture::TearDown();
    }

private:
    bool FReceiveRules;
};
