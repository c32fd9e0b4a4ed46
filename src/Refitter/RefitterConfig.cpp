/*
 * Settles which public key installer signatures are checked against, giving back either the key's
 * PEM text or an empty key with the reason.
 */
#include "Refitter/RefitterConfig.h"

#include "Refitter/SignatureCheck.h"

#include <QSettings>
#include <QString>

#include <fstream>
#include <iterator>

TRefitterConfig LoadRefitterConfig(const std::filesystem::path& aToolFolder)
{
    TRefitterConfig config;
    config.PublicKeyPem = KBuiltInInstallerKey;
    const std::filesystem::path file = aToolFolder / "Refitter.cfg";
    if (!std::filesystem::exists(file))
        return config;
    QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
    const std::string keyFile = settings.value("PublicKeyFile").toString().trimmed().toStdString();
    if (keyFile.empty())
        return config;

    std::filesystem::path keyPath(keyFile);
    // A relative entry such as keys/own.pem is taken from the tool's folder, so the process's
    // working directory plays no part.
    if (keyPath.is_relative())
        keyPath = aToolFolder / keyPath;
    std::ifstream in(keyPath, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A key that was asked for but cannot be read runs nothing, rather than falling back silently.
    config.PublicKeyPem = in.is_open() ? pem : std::string();
    // A key file that opens but holds nothing ends here too, so an empty key comes with a reason.
    if (config.PublicKeyPem.empty())
        config.KeyError = "无法读取公钥文件 " + keyPath.string();
    return config;
}
