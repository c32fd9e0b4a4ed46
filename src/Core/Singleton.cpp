/*
 * Holds the raising bodies of the bare base; TSingletonOf's static methods of the same names hide
 * them in managers derived from it.
 */
#include "Core/Singleton.h"

TSingleton::~TSingleton() = default;

void TSingleton::BuildInstance()
{
    throw EAbstractError();
}

void TSingleton::ReleaseInstance()
{
    throw EAbstractError();
}
