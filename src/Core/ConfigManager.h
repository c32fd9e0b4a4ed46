#pragma once

#include "Core/ConfigLists.h"
#include "Core/ConfigPaths.h"
#include "Core/MessageText.h"
#include "Core/Observable.h"
#include "Core/ResId.h"
#include "Core/Singleton.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Posts multipart form data (fields in order) to a URL and returns the reply body; raises on a
// transport failure. The platform's HTTP client installs itself here.
using TFormPoster =
    std::function<std::string(const std::string& aUrl, const std::vector<std::pair<std::string, std::string>>& aFields)>;

// All configuration of the client: service addresses, version and title, the data folder, the
// user's preferences, the message texts and the small lists the windows offer. Its constructor
// loads everything; afterwards it is read from any thread and changed from the UI thread only.
//
// Read-only files (QuendleClient.cfg, Skin/Message.cfg, the list files) come from the resource
// folder; the user copies (lists, and the PreferSet section of QuendleClient.cfg) and every
// database come from the data folder.
class TConfigManager : public TSingletonOf<TConfigManager>
{
public:
    // From the running process.
    TConfigManager();
    explicit TConfigManager(TConfigEnvironment aEnvironment);
    ~TConfigManager() override;

    static TConfigManager* ConfigManager() { return Instance(); }

    void Load();

    // --- Folders and files
    const std::filesystem::path& AppPath() const { return FEnv.ResourcePath; }
    const std::filesystem::path& ExePath() const { return FEnv.ExePath; }
    // The data folder; it exists once the manager is built.
    const std::filesystem::path& DataPath() const { return FDataPath; }
    std::filesystem::path BaseConfigFile() const { return FEnv.ConfigFile(); }
    std::filesystem::path UserConfigFile() const { return FDataPath / FBaseConfigFileName; }
    std::filesystem::path AccountsPath() const { return FDataPath / "Accounts"; }
    const std::string& SkinFileName() const { return FSkinFileName; }
    const std::string& LanguageFileName() const { return FLanguageFileName; }

    // --- Settings of QuendleClient.cfg
    const std::string& MorvekServerUrl() const { return FMorvekServerUrl; }
    const std::string& MorvekFileManagerServerUrl() const { return FMorvekFileManagerServerUrl; }
    const std::string& AppUpdateServerUrl() const { return FAppUpdateServerUrl; }
    const std::string& KORVServerUrl() const { return FKORVServerUrl; }
    int MorvekMailSizeLimit() const { return FMorvekMailSizeLimit; }
    // The largest mail received, in bytes ([Mail] MaxMailSize, in MiB); a larger one is not taken.
    static constexpr int64_t DefaultMaxMailSize = 256LL * 1024 * 1024;
    int64_t MaxMailSize() const { return FMaxMailSize; }
    const std::string& ApplicationVersion() const { return FApplicationVersion; }
    const std::string& MorvekContactInformationUrl() const { return FMorvekContactInformationUrl; }
    const std::string& QuendleLanguage() const { return FQuendleLanguage; }
    const std::string& MainFormTitleBase() const { return FMainFormTitle; }
    // The keys of the DES forms (platform passwords, promotion HTML).
    const std::string& DesPlatformKey() const { return FDesPlatformKey; }
    const std::string& DesPromotionKey() const { return FDesPromotionKey; }

    // --- Lists
    TRcTranslateLanguageList* TranslateLanguageList() const { return FTranslateLanguageList.Get(); }
    const std::vector<std::string>& ProductCategoryList() const { return FProductCategoryList; }
    const std::vector<std::string>& CustomerLevelList() const { return FCustomerLevelList; }
    // "id=name" entries.
    const std::vector<std::string>& TemplateList() const { return FTemplateList; }
    TRcAccountInfoTemplateList* AccountInfoTemplateList() const { return FAccountInfoTemplateList.Get(); }

    // --- Message texts
    const TMessageTable& MsgList() const { return FMsgList; }
    // The text of the key; empty when absent.
    std::string Msg(std::string_view aKey) const { return FMsgList.Get(aKey); }
    // The text with its placeholders filled (SafeFormat): the text is never a format string.
    std::string FormatMsg(std::string_view aKey, const std::vector<std::string>& aArgs) const
    {
        return SafeFormat(FMsgList.Get(aKey), aArgs);
    }

    // --- Command line
    bool DebugSwitch() const { return FDebugSwitch; }
    // True also switches the log to file and live view.
    void SetDebugSwitch(bool aValue);
    // The switch (leading "-" or "/", any case) is on the command line.
    bool HasSwitch(std::string_view aName) const;
    const std::vector<std::string>& Params() const { return FEnv.Params; }

    // --- Preferences (PreferSet of the user copy)
    bool StatusBarVisible() const { return FStatusBarVisible; }
    void SetStatusBarVisible(bool aValue);
    bool MailPreviewVisible() const { return FMailPreviewVisible; }
    void SetMailPreviewVisible(bool aValue);
    const std::string& QuendleSkinFile() const { return FQuendleSkinFile; }
    void SetQuendleSkinFile(const std::string& aValue);
    // Borrowed; nil when no default account is set.
    TRcResId* DefaultAccountId() const { return FDefaultAccountId.Get(); }
    void SetDefaultAccountId(TRcResId* aValue);
    const std::string& QuendleAppId() const { return FQuendleAppId; }

    // --- User settings (rows of [UserConfig] in Accounts.db)
    bool DefaultQd() const { return FDefaultQd; }
    void SetDefaultQd(bool aValue);
    bool DefaultRun() const { return FDefaultRun; }
    void SetDefaultRun(bool aValue);
    bool EmailRemind() const { return FEmailRemind; }
    void SetEmailRemind(bool aValue);
    const std::string& MailEncoding() const { return FMailEncoding; }
    void SetMailEncoding(const std::string& aValue);

    // "2" followed by the lower-case hexadecimal DES form of the text under the platform key.
    std::string EncryDes(std::string_view aText) const;

    // The registration time of a mail address at the platform (the stored date-time form). Any
    // failure gives the current time and the error text (a transport error's own message, the text
    // "KORVServerError" for a reply that is no JSON object, or the text whose key the reply names);
    // a registration time that does not convert raises. The password goes out only in DES form.
    double GetEmailKORVREGDateTime(const std::string& aEmail, const std::string& aPassword, std::string& aError) const;
    static void SetFormPoster(TFormPoster aPoster);

    // Starts or stops the client with the desktop session (an autostart entry named
    // "QuendleClient2" in the user's configuration folder).
    void UpdateRegEditRun(bool aRun) const;

    void RegisterObserver(IConfigObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(IConfigObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }

private:
    void ReadBaseConfig(const TIniFile& aIni);
    void ReadListFile(const std::filesystem::path& aFile, std::string_view aSection);
    void ReadPreferSet();
    void LoadUserSettings();
    void UpdateTitle();
    void WritePrefer(std::string_view aKey, std::string_view aValue);
    void SaveUserSetting(const std::string& aKey, const std::string& aValue);
    bool LoadUserBool(const std::string& aKey, bool aDefault);

    TConfigEnvironment FEnv;
    std::string FBaseConfigFileName;
    std::string FBaseDataPathFlag;
    std::filesystem::path FDataPath;
    std::string FMorvekServerUrl;
    std::string FMorvekFileManagerServerUrl;
    std::string FAppUpdateServerUrl;
    std::string FKORVServerUrl;
    TRcPtr<TRcTranslateLanguageList> FTranslateLanguageList;
    TRcPtr<TConfigObservable> FObservable;
    int FMorvekMailSizeLimit = 5;
    int64_t FMaxMailSize = DefaultMaxMailSize;
    std::string FApplicationVersion;
    std::vector<std::string> FProductCategoryList;
    std::vector<std::string> FCustomerLevelList;
    std::vector<std::string> FTemplateList;
    std::string FMainFormTitle;
    std::string FMorvekContactInformationUrl;
    TRcPtr<TRcAccountInfoTemplateList> FAccountInfoTemplateList;
    std::string FSkinFileName;
    std::string FLanguageFileName;
    bool FDebugSwitch = false;
    bool FDefaultQd = false;
    bool FDefaultRun = false;
    bool FStatusBarVisible = true;
    bool FMailPreviewVisible = true;
    std::string FQuendleLanguage;
    std::string FMailEncoding;
    bool FEmailRemind = true;
    std::string FQuendleSkinFile;
    TRcPtr<TRcResId> FDefaultAccountId;
    TMessageTable FMsgList;
    std::string FQuendleAppId;
    std::string FDesPlatformKey;
    std::string FDesPromotionKey;
};

// The same instance as TConfigManager::ConfigManager().
inline TConfigManager* ConfigManager()
{
    return TConfigManager::Instance();
}

// Built-in defaults of the service addresses.
namespace configdefaults {
inline constexpr const char* MorvekServerUrl = "http://morvek.quendle.com:8080/KORV/";
inline constexpr const char* FileManagerServerUrl = "files.quendle.com/filemanager/index.php";
inline constexpr const char* AppUpdateServerUrl = "http://update.quendle.com/qdc/3";
inline constexpr const char* KORVServerUrl = "http://korv.quendle.com:8104/";
inline constexpr const char* ContactInformationUrl = "http://www.quendle.com/";
} // namespace configdefaults

// Starts the log before anything else runs: reads Log/LogToMode and Log/LogOutLevel from the
// configuration beside the executable and the command line, and writes into "Log" under the data
// folder chosen by the same rules as the configuration manager.
void StartLogFromConfig(const TConfigEnvironment& aEnv);
