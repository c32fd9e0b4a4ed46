#pragma once

#include "Core/Observable.h"
#include "Core/ResId.h"

// Told about changes of the stored mail (on the thread of TRcObservable's rule).
class IAccountMailObserver
{
public:
    // An existing mail's row was rewritten.
    virtual void OnContentChanged(TRcResPath* aMailPath) = 0;
    // Its read flag or receipt flag changed.
    virtual void OnReadedFlagChanged(TRcResPath* aMailPath) = 0;
    // A folder gained or lost mails.
    virtual void OnChanged(TRcResPath* aFolderPath) = 0;
    // The list of new, not yet read mails changed size.
    virtual void OnNotReadedNewReceiveMailListChanged() = 0;
    // The user asked for a re-translation.
    virtual void OnReTranslationChanged(TRcResPath* aMailPath) = 0;

protected:
    ~IAccountMailObserver() = default;
};

// The observers of the mail store, batched as every observable is (TRcBatchedObservable). A batch
// sends contents, read flags, folders, re-translations, then the not-read list notice; a read-flag
// notice is left out for a mail whose content notice the batch holds too.
class TAccountMailObservable : public TRcBatchedObservable<IAccountMailObserver, TRcResPath>
{
public:
    void NotifyContentChanged(TRcResPath* aMailPath) { Raise(nkContent, aMailPath); }
    void NotifyReadedFlagChanged(TRcResPath* aMailPath) { Raise(nkReadedFlag, aMailPath); }
    void NotifyChanged(TRcResPath* aFolderPath) { Raise(nkChanged, aFolderPath); }
    void NotifyReTranslationChanged(TRcResPath* aMailPath) { Raise(nkReTranslation, aMailPath); }
    void NotifyNotReadedNewReceiveMailListChanged() { Raise(nkNotReadedList, nullptr); }

protected:
    ~TAccountMailObservable() override = default;

    void Call(IAccountMailObserver* aObserver, int aKind, TRcResPath* aPath) override;
    bool Supersedes(int aOther, int aKind) const override
    {
        return aOther == nkContent && aKind == nkReadedFlag;
    }

private:
    // In the order a batch sends them.
    enum TKind
    {
        nkContent,
        nkReadedFlag,
        nkChanged,
        nkReTranslation,
        nkNotReadedList
    };
};
