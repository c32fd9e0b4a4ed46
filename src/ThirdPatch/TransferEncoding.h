#pragma once

#include "ThirdPatch/MailText.h"

#include <string_view>

// What a Content-Transfer-Encoding value says about the body, for the message reader and writer.
namespace mailtext {

// 7bit, 8bit or binary: the bytes stand as they are (the only ones a multipart may carry).
inline bool IsIdentityEncoding(std::string_view aValue)
{
    return textutil::SameText(aValue, "7bit") || textutil::SameText(aValue, "8bit") ||
           textutil::SameText(aValue, "binary");
}

// base64 or quoted-printable: the body must be decoded.
inline bool IsEncodedBody(std::string_view aValue)
{
    return textutil::SameText(aValue, "base64") || textutil::SameText(aValue, "quoted-printable");
}

} // namespace mailtext
