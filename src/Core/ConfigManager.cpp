/*
 * Builds the client's settings in layers and writes changes back to where they came from. Load
 * starts from built-in defaults, then lets the file beside the executable, the list files, the
 * copies in the data folder, the preferences and the user settings database override them in that
 * order; each layer changes only what it contains. Afterwards the setters keep members and storage
 * in step: preferences go to the INI file through WritePrefer, user settings to the database
 * through SaveUserSetting. The registration query uses a replaceable poster function shared by the
 * whole process.
 */
#include "Core/ConfigManager.h"

#include "Core/Des.h"
#include "Core/Log.h"
#include "Core/UserConfig.h"
#include "Platform/CommandLine.h"
#include "Platform/IniFile.h"

#include "Platform/DateTime.h"
#include "Platform/TextUtil.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

namespace {

// Empty addresses stay empty, so that an unset server does not turn into "/".
void AppendSlash(std::string& aUrl)
{
    if (!aUrl.empty() && aUrl.back() != '/')
        aUrl += '/';
}

// Guards gPoster, which may be replaced while another thread is about to use it.
std::mutex gPosterLock;
TFormPoster gPoster;

// "yyyy-MM-dd", optionally followed by " hh:mm:ss" and ".zzz".
bool TryParseRegistrationTime(const std::string& aText, double& aValue)
{
    // Works through the text piece by piece, with %n telling how far each scan came. For
    // "2012-05-06 07:08:09.123" the date takes 10 characters, the time with its blank 9, and
    // ".123" remains for the milliseconds.
    const std::string text = textutil::TrimSpace(aText);
    TDateTimeParts parts;
    char tail = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &parts.Year, &parts.Month, &parts.Day, &consumed) != 3)
        return false;
    std::string rest = text.substr(static_cast<std::size_t>(consumed));
    if (!rest.empty()) {
        int n = 0;
        if (std::sscanf(rest.c_str(), " %2d:%2d:%2d%n", &parts.Hour, &parts.Minute, &parts.Second, &n) != 3)
            return false;
        rest = rest.substr(static_cast<std::size_t>(n));
        // The scan has to convert exactly one value: a further character lands in tail and raises
        // the count to 2, so ".123x" and ".1234" are refused.
        if (!rest.empty() && (std::sscanf(rest.c_str(), ".%3d%n%c", &parts.Millisecond, &n, &tail) != 1 ||
                              static_cast<std::size_t>(n) != rest.size()))
            return false;
    }
    // The scans check only the shape; a date that EncodeDateTime refuses is reported as false like
    // any other bad text.
    try {
        aValue = EncodeDateTime(parts);
    } catch (const EQuendleError&) {
        return false;
    }
    return true;
}

// Accepts the forms in which a server may send a flag: true, a number other than 0, or the text
// "true" in any case. The text "1" counts as false, as do null, arrays and objects.
bool JsonIsTrue(const nlohmann::json& aValue)
{
    if (aValue.is_boolean())
        return aValue.get<bool>();
    if (aValue.is_number())
        return aValue.get<double>() != 0;
    if (aValue.is_string())
        return textutil::SameText(aValue.get<std::string>(), "true");
    return false;
}

} // namespace

void TConfigManager::SetFormPoster(TFormPoster aPoster)
{
    std::lock_guard<std::mutex> lock(gPosterLock);
    gPoster = std::move(aPoster);
}

// Asks the server when the mailbox was registered. When the request fails, the reply is no JSON
// object or the server says no, aError is filled and the local time taken at the start is
// returned. A positive reply with an unreadable time raises instead. aError is not cleared on
// success, so the caller should pass it in empty.
double TConfigManager::GetEmailKORVREGDateTime(const std::string& aEmail, const std::string& aPassword,
                                               std::string& aError) const
{
    const double now = NowLocal();
    TFormPoster poster;
    {
        // The poster is copied under the lock and called after it is released, so a slow request
        // does not hold up SetFormPoster.
        std::lock_guard<std::mutex> lock(gPosterLock);
        poster = gPoster;
    }
    std::string reply;
    // A poster that was never set raises inside this block, so it reaches the caller through
    // aError just as a failed request does.
    try {
        if (!poster)
            throw EQuendleError("服务器网络不通，请稍后再试");
        // The action name is appended directly, which relies on the closing "/" that Load gives
        // the address. The password goes out only in the form that EncryDes makes of it.
        reply = poster(FMorvekServerUrl + "mailOprAction!getUserRegistrTime.action",
                       {{"user_email", aEmail}, {"user_password", EncryDes(aPassword)}});
    } catch (const std::exception& e) {
        aError = e.what();
        return now;
    }
    const nlohmann::json json = nlohmann::json::parse(reply, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        aError = Msg("KORVServerError");
        return now;
    }
    const nlohmann::json info = json.contains("info") ? json["info"] : nlohmann::json();
    // A value that is no string is turned into its JSON text and null into empty text, so the
    // steps below always have a string to work with.
    const std::string infoText = info.is_string() ? info.get<std::string>() : (info.is_null() ? "" : info.dump());
    if (json.contains("result") && JsonIsTrue(json["result"])) {
        double value = 0;
        if (!TryParseRegistrationTime(infoText, value))
            throw EQuendleError("'" + infoText + "' is not a valid date and time");
        return value;
    }
    // On refusal "info" is not shown as it is but serves as the key of a message text.
    aError = Msg(infoText);
    return now;
}

TConfigManager::TConfigManager() : TConfigManager(TConfigEnvironment::FromProcess()) {}

// Members are initialised in the order of their declaration, so FEnv has to be declared before
// FBaseConfigFileName, which reads the executable's name from it. An exception from Load leaves
// the constructor, and no manager comes into being.
TConfigManager::TConfigManager(TConfigEnvironment aEnvironment)
    : FEnv(std::move(aEnvironment)), FBaseConfigFileName(FEnv.ExeName + ".cfg"),
      FTranslateLanguageList(MakeRc<TRcTranslateLanguageList>()), FObservable(MakeRc<TConfigObservable>()),
      FAccountInfoTemplateList(MakeRc<TRcAccountInfoTemplateList>())
{
    // The list borrows the address of FMsgList, so its names may be looked up only while this
    // manager lives. The texts themselves are loaded later into the same object.
    FTranslateLanguageList->SetMessages(&FMsgList);
    Load();
    UpdateTitle();
}

TConfigManager::~TConfigManager() = default;

// Each read passes the present value as its default, so a key missing from the file leaves that
// setting unchanged. Load must therefore have set the defaults first.
void TConfigManager::ReadBaseConfig(const TIniFile& aIni)
{
    FMorvekServerUrl = aIni.ReadString("MorvekServer", "Url", FMorvekServerUrl);
    FMorvekFileManagerServerUrl = aIni.ReadString("MorvekServer", "FileManagerServerUrl", FMorvekFileManagerServerUrl);
    FAppUpdateServerUrl = aIni.ReadString("MorvekServer", "AppUpdateServerUrl", FAppUpdateServerUrl);
    FKORVServerUrl = aIni.ReadString("MorvekServer", "KORVServerUrl", FKORVServerUrl);
    FDesPlatformKey = aIni.ReadString("MorvekServer", "DesPlatformKey", FDesPlatformKey);
    FDesPromotionKey = aIni.ReadString("MorvekServer", "DesPromotionKey", FDesPromotionKey);
    FBaseDataPathFlag = textutil::Lower(aIni.ReadString("Application", "BaseDataPath", FBaseDataPathFlag));
    configlists::ReadTranslateLanguages(aIni, *FTranslateLanguageList);
    FMorvekMailSizeLimit = aIni.ReadInteger("MorvekServer", "MailSizeLimit", FMorvekMailSizeLimit);
    // The file gives whole MiB, the member holds bytes: 20 becomes 20971520. Zero and negative
    // values are ignored. The widening to 64 bits comes before the multiplication, since 4096 MiB
    // would already exceed an int.
    const int maxMailMiB = aIni.ReadInteger("Mail", "MaxMailSize", static_cast<int>(FMaxMailSize / (1024 * 1024)));
    if (maxMailMiB > 0)
        FMaxMailSize = static_cast<int64_t>(maxMailMiB) * 1024 * 1024;
    FApplicationVersion = aIni.ReadString("Application", "Version", FApplicationVersion);
    configlists::ReadNames(aIni, "ProductCategory", FProductCategoryList);
    configlists::ReadNames(aIni, "CustomerLevel", FCustomerLevelList);
    FMorvekContactInformationUrl =
        aIni.ReadString("Application", "MorvekContactInformationUrl", FMorvekContactInformationUrl);
    FQuendleLanguage = aIni.ReadString("Application", "AppLanguage", FQuendleLanguage);
    configlists::ReadAccountInfoTemplates(aIni, *FAccountInfoTemplateList);
    configlists::ReadTemplates(aIni, FTemplateList);
}

// The reader is chosen by the section name; an unknown name changes nothing, and a file without
// the section leaves the list as the previous layer filled it.
void TConfigManager::ReadListFile(const std::filesystem::path& aFile, std::string_view aSection)
{
    const TIniFile ini(aFile);
    if (aSection == "TranslateLanguage")
        configlists::ReadTranslateLanguages(ini, *FTranslateLanguageList);
    else if (aSection == "ProductCategory")
        configlists::ReadNames(ini, aSection, FProductCategoryList);
    else if (aSection == "CustomerLevel")
        configlists::ReadNames(ini, aSection, FCustomerLevelList);
    else if (aSection == "AccountInfoTemplate")
        configlists::ReadAccountInfoTemplates(ini, *FAccountInfoTemplateList);
    else if (aSection == "Template")
        configlists::ReadTemplates(ini, FTemplateList);
}

// The order of the steps matters: the base file names the data folder, the user copies lie in that
// folder, and the title needs both the message texts and the version. Exceptions leave the members
// partly filled.
void TConfigManager::Load()
{
    // 1. Defaults.
    FMorvekServerUrl = configdefaults::MorvekServerUrl;
    FMorvekFileManagerServerUrl = configdefaults::FileManagerServerUrl;
    FAppUpdateServerUrl = configdefaults::AppUpdateServerUrl;
    FKORVServerUrl = configdefaults::KORVServerUrl;
    FMorvekContactInformationUrl = configdefaults::ContactInformationUrl;
    FDesPlatformKey = std::string(DefaultDesPlatformKey);
    FDesPromotionKey = std::string(DefaultDesPromotionKey);
    // Both are emptied so that a repeated load chooses the folder afresh.
    FBaseDataPathFlag.clear();
    FDataPath.clear();
    FDebugSwitch = false;
    FTranslateLanguageList->Clear();
    // This entry holds only until a layer brings its own TranslateLanguage section, which replaces
    // the list as a whole.
    FTranslateLanguageList->Add(MakeRc<TRcTranslateLanguage>("英文", 2).Get());
    FProductCategoryList.clear();
    FCustomerLevelList = {"普通", "重要"};
    FMorvekMailSizeLimit = 5;
    FMaxMailSize = DefaultMaxMailSize;
    FApplicationVersion = "<none>";
    FAccountInfoTemplateList->Clear();
    FTemplateList = {"1=信封", "2=内容", "3=签名"};
    FStatusBarVisible = true;
    FMailPreviewVisible = true;
    FMailEncoding = "UTF-8";
    FEmailRemind = true;
    FDefaultQd = false;
    FDefaultRun = false;
    FQuendleSkinFile = "mainframe_change_skin_button00";
    FSkinFileName = "Skin/Default/config.xml";
    FLanguageFileName = "Skin/Message.cfg";
    FQuendleLanguage = "ChineseSimp";
    FDefaultAccountId.Reset();
    FMsgList.Clear();

    // 2. The configuration beside the executable (its list sections too, when present).
    ReadBaseConfig(TIniFile(BaseConfigFile()));

    // 3. Message texts, then the list files beside the executable.
    FMsgList.LoadSection(TIniFile(AppPath() / FLanguageFileName), "Language");
    // Each list file is read for the section of its own name.
    for (const char* name : {"TranslateLanguage", "ProductCategory", "CustomerLevel", "AccountInfoTemplate", "Template"})
        ReadListFile(AppPath() / (std::string(name) + ".ini"), name);

    // 4. The debug switch.
    const bool debugSwitch = HasSwitch("MorvekQdcDebug");

    // 5. The data folder.
    FDataPath = ChooseDataPath(FBaseDataPathFlag, FEnv);
    // Without a data folder nothing can be stored, so loading stops here instead of going on with
    // the defaults.
    if (FDataPath.empty())
        throw EQuendleError("无法确定数据目录");
    std::error_code ec;
    // The error code is not examined, because the next check decides: a folder that already exists
    // is fine, while a plain file of that name or a failed creation raises.
    std::filesystem::create_directories(FDataPath, ec);
    if (!std::filesystem::is_directory(FDataPath, ec))
        throw EQuendleError("无法创建数据目录 " + FDataPath.string());

    // 6. The user copies, then the preferences.
    for (const char* name : {"TranslateLanguage", "ProductCategory", "CustomerLevel", "Template"})
        ReadListFile(FDataPath / (std::string(name) + ".ini"), name);
    // Comes after the base file and its lists, so that what the user has chosen wins over what was
    // installed.
    ReadPreferSet();

    // 7. Base addresses end with "/".
    AppendSlash(FMorvekServerUrl);
    AppendSlash(FAppUpdateServerUrl);
    AppendSlash(FKORVServerUrl);

    // 8. User settings.
    LoadUserSettings();

    // 9. Title; 10. debug switch.
    UpdateTitle();
    // Applied last because switching debugging on places the log inside the data folder, which has
    // to be known by then.
    if (debugSwitch)
        SetDebugSwitch(true);
}

void TConfigManager::ReadPreferSet()
{
    TIniFile ini(UserConfigFile());
    if (ini.SectionExists("PreferSet")) {
        FStatusBarVisible = ini.ReadBool("PreferSet", "StatusBarVisible", FStatusBarVisible);
        FMailPreviewVisible = ini.ReadBool("PreferSet", "MailPreviewVisible", FMailPreviewVisible);
        FQuendleSkinFile = ini.ReadString("PreferSet", "QuendleSkinFile", FQuendleSkinFile);
        // Empty text, which SetDefaultAccountId writes for a null account, means that there is no
        // default account.
        const std::string account = ini.ReadString("PreferSet", "DefaultAccountId", "");
        if (!account.empty())
            FDefaultAccountId = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccount, account));
        FQuendleAppId = textutil::TrimSpace(ini.ReadString("PreferSet", "QuendleAppID", ""));
    }
    // Every installation has an id, from its first start on.
    if (FQuendleAppId.empty()) {
        // If the new id cannot be written, the failure is logged and the id still serves for this
        // run; the next start then makes another one.
        FQuendleAppId = NewIdString();
        try {
            WritePrefer("QuendleAppID", FQuendleAppId);
        } catch (const std::exception& e) {
            TLog::O(lolError, "写入配置失败: {}", e.what());
        }
    }
}

// A missing row silently gives the default, while a row with an unusable value gives it with a
// warning in the log. The row comes back as a bare pointer, and the one caller keeps an
// autorelease pool open around the call.
bool TConfigManager::LoadUserBool(const std::string& aKey, bool aDefault)
{
    TRcUserConfig* row = TSqliteDbUserConfig::Load(AccountsPath(), aKey);
    if (!row)
        return aDefault;
    bool value = aDefault;
    if (!TSqliteDbUserConfig::TryStrToBool(row->Value(), value)) {
        TLog::O(lolWorn, "用户设置 {} 的值无效，使用默认值", aKey);
        return aDefault;
    }
    return value;
}

void TConfigManager::LoadUserSettings()
{
    // Opened outside the try block, so that the pool is ended below whether or not reading failed.
    TRetainCountObjectAutoReleasePool pool;
    // The values are read one after another. If a read raises, those before it keep what the
    // database said and those after it keep the defaults set by Load.
    try {
        TSqliteDbUserConfig::InitUserConfigTable(AccountsPath());
        FDefaultQd = LoadUserBool("DefaultQd", false);
        FDefaultRun = LoadUserBool("DefaultRun", false);
        if (TRcUserConfig* row = TSqliteDbUserConfig::Load(AccountsPath(), "MailEncoding"))
            FMailEncoding = row->Value();
        FEmailRemind = LoadUserBool("EmailRemind", true);
    } catch (const std::exception& e) {
        // A broken settings database leaves the defaults; the accounts code reports it on use.
        TLog::O(lolError, "读取用户设置失败: {}", e.what());
    }
    pool.End();
}

void TConfigManager::UpdateTitle()
{
    // Takes the version as the argument of the message text, so it has to run again whenever the
    // texts or the version have been loaded anew.
    FMainFormTitle = SafeFormat(FMsgList.Get("VantrelName"), {FApplicationVersion});
}

bool TConfigManager::HasSwitch(std::string_view aName) const
{
    return FindCmdLineSwitch(FEnv.Params, aName);
}

void TConfigManager::SetDebugSwitch(bool aValue)
{
    // Switching off only clears the flag; the log folder and mode chosen when it was switched on
    // stay as they are.
    FDebugSwitch = aValue;
    if (aValue) {
        // The folder is set before the mode, so that file logging starts in the right place.
        TLog::SetLogFolder(FDataPath / "Log");
        TLog::ApplyMode(LogModeFileAndView);
    }
}

void TConfigManager::WritePrefer(std::string_view aKey, std::string_view aValue)
{
    // The file is read again for each change, so that the one key is replaced in its current
    // content and the other entries are written back with it.
    TIniFile ini(UserConfigFile());
    ini.WriteString("PreferSet", aKey, aValue);
    ini.SaveToFile(UserConfigFile());
}

void TConfigManager::SetStatusBarVisible(bool aValue)
{
    FStatusBarVisible = aValue;
    WritePrefer("StatusBarVisible", aValue ? "1" : "0");
    // Observers are told last, when the member and the file both hold the new value.
    FObservable->NotifyChanged();
}

void TConfigManager::SetMailPreviewVisible(bool aValue)
{
    FMailPreviewVisible = aValue;
    WritePrefer("MailPreviewVisible", aValue ? "1" : "0");
    FObservable->NotifyChanged();
}

void TConfigManager::SetQuendleSkinFile(const std::string& aValue)
{
    FQuendleSkinFile = aValue;
    WritePrefer("QuendleSkinFile", aValue);
}

void TConfigManager::SetDefaultAccountId(TRcResId* aValue)
{
    FDefaultAccountId = TRcPtr<TRcResId>(aValue);
    // A null account is stored as empty text, which replaces the former id in the file.
    WritePrefer("DefaultAccountId", aValue ? aValue->Id() : std::string());
}

// Stores the text form of one setting in the accounts database. The setters below call it before
// they change their member, so if saving raises, the member still agrees with what is stored.
void TConfigManager::SaveUserSetting(const std::string& aKey, const std::string& aValue)
{
    auto row = MakeRc<TRcUserConfig>(aKey, aValue);
    TSqliteDbUserConfig::Save(AccountsPath(), row.Get());
}

void TConfigManager::SetDefaultQd(bool aValue)
{
    SaveUserSetting("DefaultQd", TSqliteDbUserConfig::BoolToStr(aValue));
    FDefaultQd = aValue;
}

void TConfigManager::SetDefaultRun(bool aValue)
{
    // BoolToStr writes the form that TryStrToBool reads back in LoadUserBool; the two have to stay
    // a pair.
    SaveUserSetting("DefaultRun", TSqliteDbUserConfig::BoolToStr(aValue));
    FDefaultRun = aValue;
}

void TConfigManager::SetEmailRemind(bool aValue)
{
    SaveUserSetting("EmailRemind", TSqliteDbUserConfig::BoolToStr(aValue));
    FEmailRemind = aValue;
}

void TConfigManager::SetMailEncoding(const std::string& aValue)
{
    SaveUserSetting("MailEncoding", aValue);
    FMailEncoding = aValue;
}

// Uses the platform key, which the configuration may override, and not the promotion key.
std::string TConfigManager::EncryDes(std::string_view aText) const
{
    return DesEncryptPassword(aText, FDesPlatformKey);
}

// Makes the client start with the desktop session, or stops that, by writing or removing an entry
// in the user's autostart folder. Repeating a call does no harm: writing replaces the entry, and
// removing one that does not exist is not an error.
void TConfigManager::UpdateRegEditRun(bool aRun) const
{
    if (FEnv.UserConfigPath.empty())
        throw EQuendleError("无法确定用户配置目录");
    const auto file = FEnv.UserConfigPath / "autostart" / "QuendleClient2.desktop";
    std::error_code ec;
    if (!aRun) {
        std::filesystem::remove(file, ec);
        return;
    }
    // A failure here needs no check of its own, because the file then cannot be opened and the
    // test after the flush raises.
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto exe = FEnv.ExePath / FEnv.ExeName;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The path is quoted for the Exec key: a path with spaces or quotes stays one argument.
    std::string quoted;
    for (char c : exe.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    out << "[Desktop Entry]\nType=Application\nName=QuendleClient2\nExec=\"" << quoted
        << "\"\nX-GNOME-Autostart-enabled=true\n";
    // The stream buffers its output, so a full disk may show only at the flush; testing earlier
    // could miss it.
    out.flush();
    if (!out)
        throw EQuendleError("无法写入文件 " + file.string());
}

// Works from the environment alone, so the log can be started before a TConfigManager exists. It
// reads only the entry that decides the data folder; if no folder can be chosen, the log gets an
// empty path.
void StartLogFromConfig(const TConfigEnvironment& aEnv)
{
    TIniFile ini(aEnv.ConfigFile());
    const auto dataPath = ChooseDataPath(ini.ReadString("Application", "BaseDataPath", ""), aEnv);
    TLog::StartUp(aEnv.ConfigFile(), aEnv.Params, dataPath.empty() ? std::filesystem::path() : dataPath / "Log");
}
