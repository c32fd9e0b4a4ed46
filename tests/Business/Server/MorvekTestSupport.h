#pragma once

#include "Business/Server/Morvek/MorvekService.h"
#include "Support/MorvekTestService.h"

#include <map>
#include <string>

// Settings aimed at the test service, with short time-outs so a stalled answer ends the test
// quickly, and a small message-text table.
inline TMorvekSettings MorvekTestSettings(const testsupport::MorvekTestService& aService)
{
    TMorvekSettings settings;
    settings.ServiceUrl = aService.ServiceUrl();
    settings.FileServerUrl = aService.FileServerUrl();
    settings.DesKey = "Tk3$Lp9z";
    settings.ClientId = "0123456789ABCDEF0123456789ABCDEF";
    settings.ConnectTimeoutMs = 5'000;
    settings.StallTimeoutMs = 10'000;
    settings.MessageText = [](std::string_view aKey) -> std::string {
        static const std::map<std::string, std::string, std::less<>> texts = {
            {"KORVServerError", "平台服务器错误"},
            {"MsgTitleError", "错误"},
            {"AccountNotOpened", "该邮箱尚未开通翻译服务"},
            {"ReTranslationAccepted", "已提交重新翻译"},
        };
        const auto found = texts.find(aKey);
        return found == texts.end() ? std::string() : found->second;
    };
    return settings;
}
