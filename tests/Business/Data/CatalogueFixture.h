/*
 * Gives each test a temporary data folder, points the configuration folder into it and builds the
 * account, folder, product-group, product and promote-template managers. SetUp and TearDown mirror
 * each other: the environment and the data path provider are set before the first manager is built
 * and undone after the last is released. The helpers build on one another: SavedProduct writes its
 * pictures through UserFile and saves through the product manager, while ImageFiles and ReadFile
 * show what landed on disk.
 */
#pragma once

#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/Product.h"
#include "Business/Data/ProductGroup.h"
#include "Business/Data/PromoteTemplate.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// A data folder of its own with the catalogue and promote-template managers built.
class CatalogueFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copied into a string at once, since the pointer from getenv may no longer be valid after
        // the setenv below.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        FOldConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        std::filesystem::create_directories(Data());
        const std::filesystem::path data = Data();
        TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
        TAccountManager::BuildInstance();
        TAccountFolderManager::BuildInstance();
        TProductGroupManager::BuildInstance();
        TProductManager::BuildInstance();
        TPromoteTemplateManager::BuildInstance();
    }

    void TearDown() override
    {
        // Managers go in the reverse order of SetUp, and the databases close after them, while the
        // temporary folder still exists.
        TPromoteTemplateManager::ReleaseInstance();
        TProductManager::ReleaseInstance();
        TProductGroupManager::ReleaseInstance();
        TAccountFolderManager::ReleaseInstance();
        TAccountManager::ReleaseInstance();
        TSQLiteDbRegistry::CloseAll();
        TRcAccountForSqlite::SetDataPathProvider(nullptr);
        // Unset and empty are kept apart: nullopt leads to unsetenv, while an empty value is put
        // back as an empty value.
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path Data() const { return FDir / "data"; }
    std::filesystem::path ImageFolder() const { return Data() / "Product" / "Image"; }

    // A file the user might choose, outside the data folder.
    std::string UserFile(const std::string& aName, const std::string& aContent)
    {
        std::filesystem::create_directories(FDir / "user");
        const std::filesystem::path file = FDir / "user" / aName;
        // The unnamed stream closes at the end of this statement, so the content is written out
        // before the path is returned. A second call with the same name overwrites the file.
        std::ofstream(file, std::ios::binary) << aContent;
        return file.string();
    }

    static std::string ReadFile(const std::filesystem::path& aFile)
    {
        std::ifstream in(aFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The names in the picture folder, sorted (staging leftovers included).
    std::vector<std::string> ImageFiles() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(ImageFolder()))
            for (const auto& entry : std::filesystem::directory_iterator(ImageFolder()))
                names.push_back(entry.path().filename().string());
        // Directory iteration has no set order, so without the sort a comparison with an expected
        // list could fail at random.
        std::sort(names.begin(), names.end());
        return names;
    }

    TRcResPath* GroupPath(const std::string& aGroupId)
    {
        return TRcResPath::CreateAndAutoRelease({TRcResId::CreateAndAutoRelease(rtProductGroup, aGroupId)});
    }

    TRcPtr<TRcAccountForSqlite> NewAccount(const std::string& aEmail)
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        account->SetEmail(aEmail);
        AccountManager()->SaveAccount(account.Get());
        return account;
    }

    TRcResPath* FolderPath(TRcAccountForSqlite* aAccount)
    {
        return TRcResPath::CreateAndAutoRelease({aAccount->ResId(), PromoteTemplateFolderResId()});
    }

    // A product with pictures made from user files, saved under the group; owned by the caller.
    // Each is made a day after the one before, so listings never depend on the clock.
    TRcPtr<TRcProduct> SavedProduct(TRcResPath* aGroupPath, const std::string& aName, int aPictures,
                                    double aPrice = 0)
    {
        auto product = ProductManager()->CreateProduct();
        product->SetName(aName);
        product->SetCreateTime(FNextProductTime++);
        product->SetPrice(aPrice);
        auto images = MakeRc<TRcProductImageList>();
        // Two pictures for "Cup" come from Cup0.jpg and Cup1.jpg, holding "Cup picture 0" and "Cup
        // picture 1", with create times 100 and 101. A count of 0 still sets a list, an empty one.
        for (int i = 0; i < aPictures; ++i) {
            auto image = ProductManager()->CreateProductImage();
            image->SetCreateTime(100 + i);
            image->SetFileName(
                UserFile(aName + std::to_string(i) + ".jpg", aName + " picture " + std::to_string(i)));
            images->Add(image.Get());
        }
        product->SetImages(images.Get());
        ProductManager()->SaveProduct(aGroupPath, product.Get());
        return product;
    }

    // Members are destroyed in reverse order, so the pool declared below goes before the folder is
    // removed.
    testsupport::TempDir FDir;
    double FNextProductTime = 40000;
    TRetainCountObjectAutoReleasePool FPool;
    std::optional<std::string> FOldConfig;
};
