// libFuzzer target: any bytes as an address list, parsed, written back and parsed again.
#include "ThirdPatch/EMailAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    TIdEMailAddressList list;
    list.SetEMailAddresses(std::string(reinterpret_cast<const char*>(aData), aSize));
    TIdEMailAddressList again;
    again.SetEMailAddresses(list.EMailAddresses());
    for (std::size_t i = 0; i < list.Count(); ++i)
        TIdEMailAddressItem(list[i].Text());
    return 0;
}
