/*
 * Holds the window's caption, labels and log messages as UTF-8 literals, which the form converts
 * to QString before showing them.
 */
#pragma once

// The texts of the update tool's window.
namespace refittertexts {

inline constexpr const char* KCaption = "Brisvale下载工具";
inline constexpr const char* KRemainingCaption = "剩余时间：";
inline constexpr const char* KSpeedCaption = "传输速度：";
inline constexpr const char* KCancel = "取消";
// Its own blanks separate the file name before it from the host after it in the log line.
inline constexpr const char* KFrom = " 来自 ";
inline constexpr const char* KMeasuringSpeed = "正在计算速度...";
inline constexpr const char* KNetworkError = "网络出错:";

inline constexpr const char* KBadAddress = "下载地址无效：";
inline constexpr const char* KBadSavePath = "保存目录无效：";
inline constexpr const char* KIncomplete = "文件没有下载完整，没有保存。";
inline constexpr const char* KNoSignature = "无法获取安装程序的签名，安装程序没有运行：";
inline constexpr const char* KSignatureRefused = "安装程序没有通过签名验证，没有运行：";
inline constexpr const char* KStartFailed = "无法运行安装程序：";

} // namespace refittertexts
