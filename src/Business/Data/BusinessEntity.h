#pragma once

// The pattern every kind of business data is built from: an entity (one record in memory), a
// storage class (one SQLite table), a singleton manager (storage, then notices) and an observer
// interface with its observable. A kind states only what differs, in a traits struct:
//
//     struct TNoteKind {
//         using TEntity = TRcNote;                       // derives TRcResIdEntity<TRcNote, rtX>
//         static constexpr const char* Table = "Note";   // fixed identifiers only
//         static constexpr const char* IdColumn = "Id";
//         static constexpr const char* Columns = "[Id],[Name]";   // table order
//         static std::string CreateTableSql();
//         static TRcPtr<TRcNote> FromRow(const TSQLiteTable& aRow);  // columns in load order
//         static void Bind(TSQLiteQueryEx& aQuery, const TRcNote& aNote);  // every column, in order
//         static TRcPtr<TSQLiteDatabase> Database(const TRcResPath* aPath); // nil: nothing to do
//         static bool IsParentPath(const TRcResPath* aPath);
//         static bool IsItemPath(const TRcResPath* aPath);
//         // optional:
//         static constexpr int MissingRowResult = 2;   // Delete looks the row up first
//         static int64_t CountChildren(TSQLiteDatabase*, const std::string& aId); // >0 refuses (1)
//         static void OnDeleteResult(int aResult);      // raise the kind's text for a refusal
//         static std::string CreateIndexSql();
//         // the rows under a parent path, e.g. {"where [GroupId] = ?", bind of the group id}:
//         static std::pair<std::string, TSQLiteBindProc> ParentFilter(const TRcResPath* aParentPath);
//     };
//     using INoteObserver = IBusinessObserver<TNoteKind>;
//     class TNoteManager : public TBusinessManager<TNoteManager, TNoteKind> {};
//
// Every value reaches SQL as a bound parameter; statement texts are built from the kind's fixed
// identifiers only.

#include "Core/Log.h"
#include "Core/Observable.h"
#include "Core/RcList.h"
#include "Core/ResId.h"
#include "Core/Singleton.h"
#include "Core/SqliteDb.h"

#include <fmt/format.h>

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

// --- Entities ----------------------------------------------------------------------------------

// Entities are made by their storage class only: the plain constructors raise "不允许 Create".
template <class TDerived>
class TRcEntity : public TRcObject
{
public:
    [[noreturn]] static TDerived* Create() { throw EQuendleError("不允许 Create"); }
    [[noreturn]] static TDerived* CreateAndAutoRelease() { throw EQuendleError("不允许 Create"); }

protected:
    TRcEntity() = default;
    ~TRcEntity() override = default;
};

// Identity shape (a): a resource id of the kind's type, and usually a display name.
template <class TDerived, TResType AResType>
class TRcResIdEntity : public TRcEntity<TDerived>
{
public:
    static constexpr TResType ResType = AResType;

    TRcResId* ResId() const { return FResId.Get(); }
    const std::string& Id() const { return FResId->Id(); }
    const std::string& Name() const { return FName; }
    void SetName(std::string aName) { FName = std::move(aName); }

    // The name, else "<id: ...>".
    std::string ToString() const override
    {
        return FName.empty() ? fmt::format("<id: {}>", Id()) : FName;
    }

protected:
    // A fresh id (a new GUID).
    TRcResIdEntity() : FResId(TRcResId::CreateNew(AResType)) {}
    explicit TRcResIdEntity(std::string aId) : FResId(MakeRc<TRcResId>(AResType, std::move(aId))) {}
    ~TRcResIdEntity() override = default;

    TRcPtr<TRcResId> FResId;
    std::string FName;
};

// Identity shape (b): a plain text id; the caller builds the path from the kind's type and it.
template <class TDerived, TResType AResType>
class TRcTextIdEntity : public TRcEntity<TDerived>
{
public:
    static constexpr TResType ResType = AResType;

    const std::string& Id() const { return FId; }
    std::string ToString() const override { return fmt::format("<id: {}>", FId); }
    // The id as a new resource id of the kind's type, owned by the handle.
    TRcPtr<TRcResId> MakeResId() const { return MakeRc<TRcResId>(AResType, FId); }

protected:
    TRcTextIdEntity() : FId(NewIdString()) {}
    explicit TRcTextIdEntity(std::string aId) : FId(std::move(aId)) {}
    ~TRcTextIdEntity() override = default;

    std::string FId;
};

// --- Observers and observables -----------------------------------------------------------------

// The two-operation observer of a kind; the kind's traits type makes it a type of its own.
template <class TKind>
class IBusinessObserver
{
public:
    // The item at this path changed.
    virtual void OnContentChanged(TRcResPath* aResPath) = 0;
    // The list under this path changed (an item was added or removed).
    virtual void OnChanged(TRcResPath* aParentPath) = 0;

protected:
    ~IBusinessObserver() = default;
};

// Observers of interface I told about items (operation 1) and lists (operation 2) by an argument
// of type TArg (a path, usually). Batched as every observable is (TRcBatchedObservable): the item
// notices of a batch go out first, then its list notices.
template <class I, class TArg = TRcResPath> class TRcEntityObservable : public TRcBatchedObservable<I, TArg>
{
public:
    void NotifyContentChanged(TArg* aArg) { this->Raise(nkContent, aArg); }
    void NotifyChanged(TArg* aArg) { this->Raise(nkList, aArg); }

protected:
    ~TRcEntityObservable() override = default;

    void Call(I* aObserver, int aKind, TArg* aArg) override
    {
        if (aKind == nkContent)
            aObserver->OnContentChanged(aArg);
        else
            aObserver->OnChanged(aArg);
    }

private:
    enum
    {
        nkContent,
        nkList
    };
};

// --- Storage -----------------------------------------------------------------------------------

// The one order of the "oldest first" listings: creation time, then the order the rows were first
// stored (a save keeps a row in its place), so rows made at the same moment never change places.
// aAlias qualifies the columns ("A" gives "A.[CreateTime]"); aThen is a column that comes between
// the two (an item's position in its list).
inline std::string CreationOrder(std::string_view aAlias = {}, std::string_view aThen = {})
{
    const std::string prefix = aAlias.empty() ? std::string() : std::string(aAlias) + ".";
    std::string order = prefix + "[CreateTime], ";
    if (!aThen.empty())
        order += prefix + "[" + std::string(aThen) + "], ";
    return order + prefix + "rowid";
}

namespace businessentity {

template <class TKind>
concept HasMissingRowResult = requires { TKind::MissingRowResult; };
template <class TKind>
concept HasChildren = requires(TSQLiteDatabase* aDb, const std::string& aId) { TKind::CountChildren(aDb, aId); };
template <class TKind>
concept HasDeleteResult = requires(int aResult) { TKind::OnDeleteResult(aResult); };
template <class TKind>
concept HasIndex = requires { TKind::CreateIndexSql(); };
template <class TKind>
concept IsBatched = requires { typename TKind::TBatched; };
template <class TKind>
concept HasParentFilter = requires(const TRcResPath* aPath) {
    { TKind::ParentFilter(aPath) } -> std::convertible_to<std::pair<std::string, TSQLiteBindProc>>;
};

// The where clause and its binds that select the rows under a parent path (all rows by default).
template <class TKind>
std::pair<std::string, TSQLiteBindProc> ParentFilterOf(const TRcResPath* aParentPath)
{
    if constexpr (HasParentFilter<TKind>)
        return TKind::ParentFilter(aParentPath);
    else
        return {std::string(), TSQLiteBindProc()};
}

} // namespace businessentity

// "Insert or replace" of one row by its id that keeps the row where it is: a replace would delete
// the row and insert it anew at the end, and rows made at the same moment would change places
// (CreationOrder). aColumns is the fixed column list, "[Id],[Name],..."; one "?" per column.
inline std::string UpsertSql(std::string_view aTable, std::string_view aIdColumn, std::string_view aColumns)
{
    std::string marks, updates;
    std::size_t start = 0;
    while (start <= aColumns.size()) {
        std::size_t end = aColumns.find(',', start);
        if (end == std::string_view::npos)
            end = aColumns.size();
        std::string_view column = aColumns.substr(start, end - start);
        while (!column.empty() && column.front() == ' ')
            column.remove_prefix(1);
        while (!column.empty() && column.back() == ' ')
            column.remove_suffix(1);
        marks += marks.empty() ? "?" : ", ?";
        std::string_view bare = column;
        if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
            bare = bare.substr(1, bare.size() - 2);
        if (bare != aIdColumn)
            updates += fmt::format("{}{} = excluded.{}", updates.empty() ? "" : ", ", column, column);
        start = end + 1;
    }
    return fmt::format("insert into [{}]({}) values({}) on conflict([{}]) do update set {}", aTable, aColumns,
                       marks, aIdColumn, updates);
}

// The storage class of a kind: class operations only, one table, no state.
template <class TKind>
class TSqliteDbEntity
{
public:
    using TEntity = typename TKind::TEntity;

    static int64_t SqliteDatabaseUserVision() { return 1; }

    // Creates the table (and its index) when the database has none of that name.
    static void InitTable(TSQLiteDatabase* aDb)
    {
        InTransaction(aDb, [&] {
            if (aDb->TableExists(TKind::Table))
                return;
            aDb->ExecSQL(TKind::CreateTableSql());
            if constexpr (businessentity::HasIndex<TKind>)
                aDb->ExecSQL(TKind::CreateIndexSql());
        });
    }

    // A new empty entity with a fresh id, autoreleased; nothing is stored.
    static TEntity* CreateEmpty() { return ::AutoRelease(new TEntity()); }

    // The entity of the row with this id (autoreleased), or nil.
    static TEntity* Load(TSQLiteDatabase* aDb, const std::string& aId)
    {
        TSQLiteTable table = aDb->GetTable(SelectSql() + fmt::format(" where [{}] = ?", TKind::IdColumn),
                                           [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
        return table.Count() == 0 ? nullptr : ::AutoRelease(TKind::FromRow(table));
    }

    // Clears the list and fills it with the selected rows. aWhere is a fixed text such as
    // "where [GroupId] = ? order by [Name]"; the values go through aBind.
    static void LoadList(TSQLiteDatabase* aDb, TRcList<TEntity>* aList, std::string_view aWhere = {},
                         const TSQLiteBindProc& aBind = {})
    {
        aList->Clear();
        TSQLiteTable table = aDb->GetTable(SelectSql() + " " + std::string(aWhere), aBind);
        for (; !table.Eof(); table.Next())
            aList->Add(TKind::FromRow(table).Get());
    }

    // The ids of the selected rows in order, as a new autoreleased list of the kind's type.
    static TRcResIdList* GetIds(TSQLiteDatabase* aDb, std::string_view aWhere = {}, const TSQLiteBindProc& aBind = {})
    {
        TSQLiteTable table = aDb->GetTable(
            fmt::format("select [{}] from [{}] {}", TKind::IdColumn, TKind::Table, aWhere), aBind);
        auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
        for (; !table.Eof(); table.Next())
            ids->Add(MakeRc<TRcResId>(TEntity::ResType, table.FieldAsString(0)).Get());
        return ids;
    }

    // Inserts or replaces the row; whether a row with the id existed before.
    static bool Save(TSQLiteDatabase* aDb, const TEntity* aEntity)
    {
        if (!aEntity)
            throw EInvalidPointer();
        return InTransaction(aDb, [&] {
            const bool existed = CountId(aDb, aEntity->Id()) > 0;
            TSQLiteQueryEx query(aDb, ReplaceSql());
            TKind::Bind(query, *aEntity);
            query.Exec();
            return existed;
        });
    }

    // 0 deleted; 1 refused (children); the kind's MissingRowResult when no row has the id; kinds
    // that neither refuse nor look up always give 0.
    static int Delete(TSQLiteDatabase* aDb, const std::string& aId)
    {
        return InTransaction(aDb, [&] {
            if constexpr (businessentity::HasChildren<TKind>) {
                if (TKind::CountChildren(aDb, aId) > 0)
                    return 1;
            }
            if constexpr (businessentity::HasMissingRowResult<TKind>) {
                if (CountId(aDb, aId) == 0)
                    return static_cast<int>(TKind::MissingRowResult);
            }
            aDb->ExecSQL(fmt::format("delete from [{}] where [{}] = ?", TKind::Table, TKind::IdColumn),
                         [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
            return 0;
        });
    }

    static void DeleteAll(TSQLiteDatabase* aDb)
    {
        InTransaction(aDb, [&] { aDb->ExecSQL(fmt::format("delete from [{}]", TKind::Table)); });
    }

    static std::string SelectSql() { return fmt::format("select {} from [{}]", TKind::Columns, TKind::Table); }

private:
    static int64_t CountId(TSQLiteDatabase* aDb, const std::string& aId)
    {
        return aDb->GetTableValue(fmt::format("select count(0) from [{}] where [{}] = ?", TKind::Table, TKind::IdColumn),
                                  [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    }

    static std::string ReplaceSql() { return UpsertSql(TKind::Table, TKind::IdColumn, TKind::Columns); }
};

// --- Manager -----------------------------------------------------------------------------------

// The singleton manager of a kind: storage first, then the notices. Paths of another shape are no
// error: gets give nil, saves and deletes do nothing and send nothing. Kinds with a TBatched type
// offer batches to their callers.
template <class TDerived, class TKind, class TObservable = TRcEntityObservable<IBusinessObserver<TKind>>>
class TBusinessManager : public TSingletonOf<TDerived>
{
public:
    using TEntity = typename TKind::TEntity;
    using TStorage = TSqliteDbEntity<TKind>;
    using TObserver = IBusinessObserver<TKind>;

    TBusinessManager() : FObservable(MakeRc<TObservable>()) {}

    TEntity* Create() const { return TStorage::CreateEmpty(); }

    // The entity at the item path (autoreleased), or nil.
    TEntity* Get(const TRcResPath* aResPath) const
    {
        if (!TKind::IsItemPath(aResPath))
            return nullptr;
        auto db = TKind::Database(aResPath);
        return db ? TStorage::Load(db.Get(), aResPath->Last()->Id()) : nullptr;
    }

    // The ids under the parent path (autoreleased), or nil.
    TRcResIdList* GetIds(const TRcResPath* aParentPath) const
    {
        if (!TKind::IsParentPath(aParentPath))
            return nullptr;
        auto db = TKind::Database(aParentPath);
        if (!db)
            return nullptr;
        auto [where, bind] = businessentity::ParentFilterOf<TKind>(aParentPath);
        return TStorage::GetIds(db.Get(), where, bind);
    }

    // The entities under the parent path as a new autoreleased list, or nil.
    TRcList<TEntity>* GetList(const TRcResPath* aParentPath) const
    {
        if (!TKind::IsParentPath(aParentPath))
            return nullptr;
        auto db = TKind::Database(aParentPath);
        if (!db)
            return nullptr;
        auto [where, bind] = businessentity::ParentFilterOf<TKind>(aParentPath);
        auto* list = ::CreateAndAutoRelease<TRcList<TEntity>>();
        TStorage::LoadList(db.Get(), list, where, bind);
        return list;
    }

    // Stores the entity under the parent path and returns its item path (autoreleased); a new row
    // is told as a list change of the parent, a re-save as a change of the item.
    TRcResPath* Save(TRcResPath* aParentPath, TEntity* aEntity)
    {
        if (!aEntity || !TKind::IsParentPath(aParentPath))
            return nullptr;
        auto db = TKind::Database(aParentPath);
        if (!db)
            return nullptr;
        const bool existed = TStorage::Save(db.Get(), aEntity);
        auto id = MakeRc<TRcResId>(TEntity::ResType, aEntity->Id());
        TRcResPath* itemPath = aParentPath->Append(id.Get());
        if (existed)
            FObservable->NotifyContentChanged(itemPath);
        else
            FObservable->NotifyChanged(aParentPath);
        return itemPath;
    }

    // Deletes the item; the storage's result code (-1 for a path of another shape). 0 tells the
    // parent's list change; other codes go to the kind's OnDeleteResult (which may raise) and
    // send nothing.
    int Delete(TRcResPath* aResPath)
    {
        if (!TKind::IsItemPath(aResPath))
            return -1;
        auto db = TKind::Database(aResPath);
        if (!db)
            return -1;
        const int result = TStorage::Delete(db.Get(), aResPath->Last()->Id());
        if (result == 0) {
            if (TRcResPath* parent = aResPath->ParentPath())
                FObservable->NotifyChanged(parent);
        } else if constexpr (businessentity::HasDeleteResult<TKind>) {
            TKind::OnDeleteResult(result);
        }
        return result;
    }

    void RegisterObserver(TObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(TObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }

    void BeginUpdate()
        requires businessentity::IsBatched<TKind>
    {
        FObservable->BeginUpdate();
    }
    void EndUpdate()
        requires businessentity::IsBatched<TKind>
    {
        FObservable->EndUpdate();
    }

    TObservable* Observable() const { return FObservable.Get(); }

protected:
    TRcPtr<TObservable> FObservable;
};
