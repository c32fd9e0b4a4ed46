#include "Business/AccountMail/AccountMailResVisitors.h"
#include "Business/Data/ResVisitors.h"

#include <cstdio>

int main()
{
    // Visitor factories are registered by explicit calls: a static library drops self-registering
    // statics. Each layer registers its own kinds here and removes them at the end.
    RegisterBusinessDataResVisitorFactories();
    RegisterAccountMailResVisitorFactories();
    std::puts("QuendleClient");
    UnRegisterAccountMailResVisitorFactories();
    UnRegisterBusinessDataResVisitorFactories();
    CheckResVisitorFactoriesUnregistered();
    return 0;
}
