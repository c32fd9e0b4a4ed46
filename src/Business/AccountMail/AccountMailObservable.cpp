/*
 * Turns each notice, kept as a kind and a path, back into the one observer method it stands for;
 * the not-read list kind is raised with a null path, so its method takes none.
 */
#include "Business/AccountMail/AccountMailObservable.h"

void TAccountMailObservable::Call(IAccountMailObserver* aObserver, int aKind, TRcResPath* aPath)
{
    switch (aKind) {
    case nkContent:
        aObserver->OnContentChanged(aPath);
        break;
    case nkReadedFlag:
        aObserver->OnReadedFlagChanged(aPath);
        break;
    case nkChanged:
        aObserver->OnChanged(aPath);
        break;
    case nkReTranslation:
        aObserver->OnReTranslationChanged(aPath);
        break;
    case nkNotReadedList:
        aObserver->OnNotReadedNewReceiveMailListChanged();
        break;
    }
}
