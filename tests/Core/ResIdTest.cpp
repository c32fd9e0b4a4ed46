/*
 * Pins the text form, hash codes, equality, reference counts and shape rules of resource ids and
 * of the paths built from them. Id, Path and Shape hand out autoreleased objects, so the tests
 * work with raw pointers that live until the fixture's pool ends. Expected hashes are rebuilt from
 * hashlittle over bytes written by hand, so a change in byte order or seeding shows up. Shape
 * turns a short string into a path; one table runs such paths through the validators that return
 * bool, others through the checks that raise, where the order of the checks decides the message.
 */
#include "Core/ResId.h"

#include "Platform/Exceptions.h"
#include "Platform/Lookup3.h"

#include <gtest/gtest.h>

namespace {

// Every test runs inside a pool, as the system's code does.
class ResIdTest : public ::testing::Test
{
protected:
    // Lives as long as the fixture, so the raw pointers a test gets from the helpers stay valid up
    // to the end of its body.
    TRetainCountObjectAutoReleasePool FPool;
};

// The caller does not own the result and must not release it. A test that counts references uses
// MakeRc or CreateNew instead, because the pool's pending reference would show up in RetainCount.
TRcResId* Id(TResType aType, const std::string& aText)
{
    return TRcResId::CreateAndAutoRelease(aType, aText);
}

TEST_F(ResIdTest, TypeTexts)
{
    // Indexed by the numeric value of the type: Letter stands at 9, promoteTemplate at 21. A type
    // inserted in the middle shifts every text after it, and an entry left out at the end would
    // become a null pointer that the comparison cannot take.
    const char* const expected[ResTypeCount] = {
        "Account", "AccMailFolder", "AccMail", "AccAddrFolder", "AccAddrGroup", "AccAddrBook", "TemplateFolder",
        "Template", "LetterFolder", "Letter", "", "", "", "", "", "", "", "", "", "", "", "promoteTemplate",
        "promoteTemplateItem", ""};
    for (int type = 0; type < ResTypeCount; ++type)
        EXPECT_EQ(ResTypeToStr(static_cast<TResType>(type)), expected[type]) << type;
    // The table fills 0 to 23, so 24 is the first value past it and 255 the largest a byte can
    // hold. Both must give an empty text, not a read past the known types.
    EXPECT_EQ(ResTypeToStr(static_cast<TResType>(24)), "");
    EXPECT_EQ(ResTypeToStr(static_cast<TResType>(255)), "");
}

TEST_F(ResIdTest, DisplayForm)
{
    EXPECT_EQ(Id(rtAccount, "abc")->ToString(), "Account:abc");
    // A type without a text still gets its colon, so the part before the colon may be empty, just
    // as the part after it may be in the next case.
    EXPECT_EQ(Id(rtFilter, "f1")->ToString(), ":f1");
    EXPECT_EQ(Id(rtPromoteTemplate, "")->ToString(), "promoteTemplate:");
    EXPECT_EQ(Id(rtAccountMail, "\xE4\xB8\xAD")->ToString(), "AccMail:\xE4\xB8\xAD");
}

// Apart from the first comparison, the operands are separate objects, so equality has to come from
// the contents. Case and a trailing space both count.
TEST_F(ResIdTest, EqualsComparesTypeAndExactText)
{
    TRcResId* a = Id(rtAccount, "abc");
    EXPECT_TRUE(a->Equals(a));
    EXPECT_TRUE(a->Equals(Id(rtAccount, "abc")));
    EXPECT_FALSE(a->Equals(Id(rtAccount, "ABC")));
    EXPECT_FALSE(a->Equals(Id(rtAccountMailFolder, "abc")));
    EXPECT_FALSE(a->Equals(Id(rtAccount, "abc ")));
    EXPECT_FALSE(a->Equals(nullptr));
    // The path holds this very id, yet it is an object of another class, so Equals has to check
    // what it was given before it compares fields.
    EXPECT_FALSE(a->Equals(TRcResPath::CreateAndAutoRelease({a})));
    EXPECT_TRUE(a->IsType(rtAccount));
    EXPECT_FALSE(a->IsType(rtAccountMail));
}

// UTF-16LE bytes of the id text, written out, so the hashed layout is pinned.
struct THashCase
{
    TResType Type;
    std::string Text;
    // Given with an explicit length where it is not empty, because it contains zero bytes and a
    // plain literal would end at the first of them.
    std::string Utf16Le;
};

// The hash is made in two passes: the single type byte is hashed with seed 0, and that result
// seeds the pass over the text.
TEST_F(ResIdTest, HashCodeIsLookup3OfTypeByteThenUtf16Text)
{
    // The Chinese character's literal is split before the digit 1, since a hex escape would
    // otherwise swallow the digit. The four-byte UTF-8 case is U+1F600, which needs two UTF-16
    // units, D83D and DE00, so its bytes are 3D D8 00 DE. Seventy letters give 140 bytes, well
    // over the 12 bytes lookup3 mixes at a time, so the block loop is covered as well as the tail.
    const THashCase cases[] = {
        {rtAccount, "", ""},
        {rtAccount, "abc", std::string("a\0b\0c\0", 6)},
        {rtAccountMailFolder, "abc", std::string("a\0b\0c\0", 6)},
        {rtPromoteTemplateItemImage, "\xE4\xB8\xAD" "1", std::string("\x2D\x4E" "1\0", 4)},
        {rtAccountMail, "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},
        {rtTemplate, std::string(70, 'x'), [] {
             std::string s;
             for (int i = 0; i < 70; ++i)
                 s += std::string("x\0", 2);
             return s;
         }()},
    };
    for (const THashCase& c : cases) {
        const uint8_t typeByte = c.Type;
        const uint32_t h1 = hashlittle(&typeByte, 1, 0);
        // HashCode is signed while lookup3 yields an unsigned value, so the same 32 bits are
        // compared as int32_t.
        const auto expected = static_cast<int32_t>(hashlittle(c.Utf16Le, h1));
        EXPECT_EQ(Id(c.Type, c.Text)->HashCode(), expected) << c.Text;
        // Two separate objects with equal contents must agree, or a hashed container could not
        // find an id by an equal one.
        EXPECT_EQ(Id(c.Type, c.Text)->HashCode(), Id(c.Type, c.Text)->HashCode());
    }
    // The type byte comes first, so equal texts of other types hash differently.
    EXPECT_NE(Id(rtAccount, "abc")->HashCode(), Id(rtAccountMailFolder, "abc")->HashCode());
    EXPECT_NE(Id(rtAccount, "abc")->HashCode(), Id(rtAccount, "ABC")->HashCode());
}

// A new id's text is a 16-byte GUID written as 32 uppercase hex digits, without braces or hyphens.
TEST_F(ResIdTest, NewIdsAreGuidTexts)
{
    const TRcPtr<TRcResId> a = TRcResId::CreateNew(rtAccountMail);
    const TRcPtr<TRcResId> b = TRcResId::CreateNew(rtAccountMail);
    EXPECT_EQ(a->Typ(), rtAccountMail);
    EXPECT_EQ(a->Id().size(), 32u);
    EXPECT_EQ(a->Id().find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_FALSE(a->Equals(b.Get()));
    // CreateNew hands over an owned reference and leaves nothing pending in the pool, so the smart
    // pointer's reference is the only one.
    EXPECT_EQ(a->RetainCount(), 1);
    EXPECT_EQ(NewIdString().size(), 32u);
}

TEST_F(ResIdTest, ListLookupFindsAnEqualId)
{
    auto* list = CreateAndAutoRelease<TRcResIdList>();
    list->Add(Id(rtAccount, "a"));
    list->Add(Id(rtAccount, "b"));
    // The id searched for is a new object, so IndexOf must use Equals and not compare addresses.
    // The same text under another type is not found and gives -1.
    EXPECT_EQ(list->IndexOf(Id(rtAccount, "b")), 1);
    EXPECT_EQ(list->IndexOf(Id(rtAccountMail, "b")), -1);
}

// --- Paths

TRcResPath* Path(std::initializer_list<TRcResId*> aIds)
{
    // A nullptr in the list is kept as a slot of the path, which several tests rely on.
    return TRcResPath::CreateAndAutoRelease(aIds);
}

TEST_F(ResIdTest, PathDisplayForm)
{
    // Each id is written with a backslash in front of it; the empty path is a lone backslash, so
    // it still has a visible form.
    EXPECT_EQ(Path({})->ToString(), "\\");
    EXPECT_EQ(Path({Id(rtAccount, "a")})->ToString(), "\\Account:a");
    EXPECT_EQ(Path({Id(rtAccount, "a"), Id(rtAccountMailFolder, "f"), Id(rtAccountMail, "m")})->ToString(),
              "\\Account:a\\AccMailFolder:f\\AccMail:m");
    // A backslash inside an id's text is doubled to tell it from a separator: the text a\b prints
    // as a\\b. The second id has no type text, which leaves its colon directly after the
    // separator.
    EXPECT_EQ(Path({Id(rtAccount, "a\\b"), Id(rtSigin, "s")})->ToString(), "\\Account:a\\\\b\\:s");
    EXPECT_EQ(Path({Id(rtAccount, "a"), nullptr})->ToString(), "\\Account:a\\nil");
}

// One running hash goes through the ids in order, each id starting from the result of the one
// before. It begins at 0, so an empty path hashes to 0 and a path of one id hashes like that id
// alone.
TEST_F(ResIdTest, PathHashCodeChainsItsIds)
{
    TRcResId* a = Id(rtAccount, "a");
    TRcResId* f = Id(rtAccountMailFolder, "\xE4\xB8\xAD");
    EXPECT_EQ(Path({})->HashCode(), 0);
    EXPECT_EQ(Path({a})->HashCode(), a->HashCode());

    // Copied into bytes because hashlittle reads memory: hashing the enum variable itself could
    // take in more than the one byte that counts.
    const uint8_t accountByte = rtAccount, folderByte = rtAccountMailFolder;
    uint32_t h = hashlittle(&accountByte, 1, 0);
    h = hashlittle(std::string("a\0", 2), h);
    // Here the type byte is seeded with the hash so far, not with 0. That makes the order of the
    // ids matter, and it is why combining the ids' separate HashCode values would not give this
    // result.
    h = hashlittle(&folderByte, 1, h);
    h = hashlittle(std::string("\x2D\x4E", 2), h);
    EXPECT_EQ(Path({a, f})->HashCode(), static_cast<int32_t>(h));

    EXPECT_EQ(Path({a, f})->HashCode(), Path({Id(rtAccount, "a"), Id(rtAccountMailFolder, "\xE4\xB8\xAD")})->HashCode());
    EXPECT_NE(Path({a, f})->HashCode(), Path({f, a})->HashCode());
    // A nil slot must change the hash, although it has neither type nor text to add.
    EXPECT_NE(Path({a, nullptr})->HashCode(), Path({a})->HashCode());
}

TEST_F(ResIdTest, PathEquals)
{
    TRcResPath* p = Path({Id(rtAccount, "a"), Id(rtAccountMailFolder, "f")});
    EXPECT_TRUE(p->Equals(p));
    EXPECT_TRUE(p->Equals(Path({Id(rtAccount, "a"), Id(rtAccountMailFolder, "f")})));
    EXPECT_FALSE(p->Equals(Path({Id(rtAccount, "a")})));
    EXPECT_FALSE(p->Equals(Path({Id(rtAccount, "a"), Id(rtAccountMailFolder, "F")})));
    // A nil slot equals only another nil slot. Here it meets a real id, so the comparison must
    // test for nil before it calls Equals.
    EXPECT_FALSE(p->Equals(Path({Id(rtAccount, "a"), nullptr})));
    EXPECT_TRUE(Path({Id(rtAccount, "a"), nullptr})->Equals(Path({Id(rtAccount, "a"), nullptr})));
    EXPECT_FALSE(p->Equals(nullptr));
    EXPECT_FALSE(p->Equals(Id(rtAccount, "a")));
    EXPECT_TRUE(Path({})->Equals(Path({})));

    auto* list = CreateAndAutoRelease<TRcResPathList>();
    list->Add(Path({Id(rtAccount, "x")}));
    list->Add(p);
    // The path searched for is rebuilt from new ids, so the list has to match by contents; the
    // path at index 0 must be passed over.
    EXPECT_EQ(list->IndexOf(Path({Id(rtAccount, "a"), Id(rtAccountMailFolder, "f")})), 1);
}

// The count starts at 1 for the local pointer. The first path holds the same id twice, giving 3,
// and the longer path takes its own references to those two and one more, giving 6. When both
// paths go, it is back to 1.
TEST_F(ResIdTest, PathHoldsAReferenceToEachId)
{
    const TRcPtr<TRcResId> id = MakeRc<TRcResId>(rtAccount, "a");
    {
        // Adopt takes over the reference that new starts with. Retaining it once more would keep
        // the path alive, and the final count would not return to 1.
        TRcPtr<TRcResPath> path = TRcPtr<TRcResPath>::Adopt(new TRcResPath({id.Get(), id.Get()}));
        EXPECT_EQ(id->RetainCount(), 3);
        TRcPtr<TRcResPath> longer = TRcResPath::CreateByPath(path.Get(), {id.Get()});
        EXPECT_EQ(id->RetainCount(), 6);
    }
    EXPECT_EQ(id->RetainCount(), 1);
}

TEST_F(ResIdTest, PathBuilding)
{
    TRcResId* a = Id(rtAccount, "a");
    TRcResId* f = Id(rtAccountMailFolder, "f");
    TRcResId* m = Id(rtAccountMail, "m");
    TRcResPath* af = Path({a, f});

    // Append leaves its source alone and returns a new, longer path, so a path that others hold
    // never changes under them. The id objects are shared, not copied, which is why pointers can
    // be compared below.
    TRcResPath* afm = af->Append(m);
    EXPECT_EQ(afm->Count(), 3);
    EXPECT_EQ(afm->Last(), m);
    EXPECT_EQ(af->Count(), 2);

    EXPECT_TRUE(TRcResPath::CreateByPathAndAutoRelease(af, {m})->Equals(afm));
    // A nil base path counts as an empty one, so the result consists of the added ids alone.
    EXPECT_TRUE(TRcResPath::CreateByPathAndAutoRelease(nullptr, {a, f})->Equals(af));
    EXPECT_TRUE(TRcResPath::CreateByPathAndAutoRelease(af, {})->Equals(af));

    EXPECT_EQ(afm->At(0), a);
    EXPECT_EQ(afm->GetResId(2), m);
    // Valid indices run from 0 to Count - 1. With three ids, 3 is the first one past the end.
    EXPECT_THROW(afm->At(3), EArgumentOutOfRange);
    EXPECT_THROW(afm->At(-1), EArgumentOutOfRange);
    EXPECT_EQ(Path({})->Last(), nullptr);

    TRcResIdList* ids = afm->ToResIdList();
    ASSERT_EQ(ids->Count(), 3);
    EXPECT_EQ(ids->GetItem(1), f);
    EXPECT_TRUE(TRcResPath::CreateFromListAndAutoRelease(ids)->Equals(afm));
    // A nil list yields an empty path, not nil, so the result can be used without a test.
    EXPECT_EQ(TRcResPath::CreateFromListAndAutoRelease(nullptr)->Count(), 0);
}

TEST_F(ResIdTest, LeftAndParentPaths)
{
    TRcResPath* p = Path({Id(rtAccount, "a"), Id(rtAccountAddressBookFolder, "b"), Id(rtAccountAddressBookGroup, "g")});
    // Asking for the full length or more returns the same object, not a copy; zero or less returns
    // nil, never an empty path. Only a length in between builds a new path.
    EXPECT_EQ(p->LeftPath(5), p);
    EXPECT_EQ(p->LeftPath(3), p);
    EXPECT_EQ(p->LeftPath(0), nullptr);
    EXPECT_EQ(p->LeftPath(-1), nullptr);
    EXPECT_EQ(p->LeftPath(2)->ToString(), "\\Account:a\\AccAddrFolder:b");
    EXPECT_NE(p->LeftPath(2), p);
    // The static form exists for callers whose path may be nil, and passes the nil on.
    EXPECT_EQ(TRcResPath::LeftPath(nullptr, 1), nullptr);
    EXPECT_EQ(TRcResPath::LeftPath(p, 1)->Count(), 1);

    // The parent is the left part one id shorter. For a path of one id that would be length 0,
    // hence nil, and the empty path gives nil too.
    EXPECT_TRUE(p->ParentPath()->Equals(p->LeftPath(2)));
    EXPECT_EQ(Path({Id(rtAccount, "a")})->ParentPath(), nullptr);
    EXPECT_EQ(Path({})->ParentPath(), nullptr);
}

TEST_F(ResIdTest, AccountPartOfAPath)
{
    TRcResPath* account = Path({Id(rtAccount, "a")});
    TRcResPath* mail = Path({Id(rtAccount, "a"), Id(rtAccountMailFolder, "f"), Id(rtAccountMail, "m")});
    // A path that is already just the account comes back as the same object. A longer one gives a
    // new path with its first id.
    EXPECT_EQ(GetAccountResPath(account), account);
    EXPECT_TRUE(GetAccountResPath(mail)->Equals(account));
    EXPECT_EQ(GetAccountResPath(nullptr), nullptr);
    EXPECT_EQ(GetAccountResPath(Path({})), nullptr);
    EXPECT_EQ(GetAccountResPath(Path({Id(rtLetterFolder, "l")})), nullptr);
    // Only the first slot is looked at: an account further along does not count, and a nil in
    // front must not be dereferenced.
    EXPECT_EQ(GetAccountResPath(Path({nullptr, Id(rtAccount, "a")})), nullptr);
}

// --- Path shapes against every validator

using TValidator = bool (*)(const TRcResPath*);

struct TNamedValidator
{
    // Must match the spelling used in the Accepted lists, since the names are what link the two
    // tables.
    const char* Name;
    TValidator Check;
};

// A validator added here must also be named in each ShapeCases row it accepts, or those rows fail.
const TNamedValidator Validators[] = {
    {"AccountRooted", IsValidAccountRootedPath},
    {"Account", IsValidAccountPath},
    {"MailFolder", IsValidMailFolderPath},
    {"Mail", IsValidMailPath},
    {"AddressBookFolder", IsValidAddressBookFolderPath},
    {"AddressBookGroup", IsValidAddressBookGroupPath},
    {"AddressBook", IsValidAddressBookPath},
    {"Conversation", IsValidConversationPath},
    {"Sign", IsValidSignPath},
    {"TemplateFolder", IsValidTemplateFolderPath},
    {"Template", IsValidTemplatePath},
    {"LetterFolder", IsValidLetterFolderPath},
    {"Letter", IsValidLetterPath},
    {"PromoteTemplateFolder", IsValidPromoteTemplateFolderPath},
    {"PromoteTemplate", IsValidPromoteTemplatePath},
    {"PromoteTemplateItem", IsValidPromoteTemplateItemPath},
};

// One letter per id: A account, F mail folder, M mail, B address-book folder, G group, C contact,
// V conversation, S signature, T template folder, t template, L letter folder, l letter,
// P promote-template folder, p promote template, i promote-template item, 0 a nil id.
TRcResPath* Shape(const std::string& aShape)
{
    std::vector<TRcResId*> ids;
    // Numbers the ids that are not nil, so their texts differ and are not blank: AF gives id1 and
    // id2. The sign validator needs a last text that is not blank.
    int n = 0;
    for (const char c : aShape) {
        TResType type;
        switch (c) {
        case 'A': type = rtAccount; break;
        case 'F': type = rtAccountMailFolder; break;
        case 'M': type = rtAccountMail; break;
        case 'B': type = rtAccountAddressBookFolder; break;
        case 'G': type = rtAccountAddressBookGroup; break;
        case 'C': type = rtAccountAddressBook; break;
        case 'V': type = rtConversation; break;
        case 'S': type = rtSigin; break;
        case 'T': type = rtTemplateFolder; break;
        case 't': type = rtTemplate; break;
        case 'L': type = rtLetterFolder; break;
        case 'l': type = rtLetter; break;
        case 'P': type = rtPromoteTemplateFolder; break;
        case 'p': type = rtPromoteTemplate; break;
        case 'i': type = rtPromoteTemplateItem; break;
        // The continue moves on to the next letter of the loop, past the code below that would use
        // a type that was never set.
        case '0': ids.push_back(nullptr); continue;
        // A mistyped letter stops the test instead of silently checking another shape.
        default: throw std::invalid_argument(aShape);
        }
        ids.push_back(Id(type, "id" + std::to_string(++n)));
    }
    return TRcResPath::CreateAndAutoRelease(ids);
}

struct TShapeCase
{
    std::string Shape;
    std::vector<std::string> Accepted; // every other validator refuses
};

// The rows show how much each validator looks at. Mail folder and mail paths are judged by their
// first and last id, so AMF is a valid folder path. Sign takes any two ids whose last is not nil,
// even with a nil first, while Conversation refuses that nil. LetterFolder goes by the first id
// alone, so LLl passes. The address-book and promote-template shapes need each level in its place,
// so ABC and APi fail.
const TShapeCase ShapeCases[] = {
    {"", {}},
    {"0", {}},
    {"A", {"AccountRooted", "Account"}},
    {"AF", {"AccountRooted", "MailFolder", "Sign"}},
    {"AMF", {"AccountRooted", "MailFolder"}},
    {"AM", {"AccountRooted", "Mail", "Sign"}},
    {"AFM", {"AccountRooted", "Mail"}},
    {"A0", {"AccountRooted"}},
    {"FM", {"Sign"}},
    {"0M", {"Sign"}},
    {"AB", {"AccountRooted", "AddressBookFolder", "Sign"}},
    {"ABG", {"AccountRooted", "AddressBookGroup"}},
    {"ABGC", {"AccountRooted", "AddressBook"}},
    {"ABC", {"AccountRooted"}},
    {"AGC", {"AccountRooted"}},
    {"ABGCC", {"AccountRooted"}},
    {"0BGC", {}},
    {"AV", {"AccountRooted", "Conversation", "Sign"}},
    {"FV", {"Conversation", "Sign"}},
    {"0V", {"Sign"}},
    {"AVV", {"AccountRooted"}},
    {"AS", {"AccountRooted", "Sign"}},
    {"A0S", {"AccountRooted"}},
    {"T", {"TemplateFolder"}},
    {"TT", {"TemplateFolder", "Sign"}},
    {"TTT", {}},
    {"Tt", {"Sign"}},
    {"TTt", {"Template"}},
    {"T0t", {}},
    {"L", {"LetterFolder"}},
    {"LL", {"LetterFolder", "Sign"}},
    {"Ll", {"LetterFolder", "Letter", "Sign"}},
    {"LLl", {"LetterFolder"}},
    {"lL", {"Sign"}},
    {"AP", {"AccountRooted", "PromoteTemplateFolder", "Sign"}},
    {"APp", {"AccountRooted", "PromoteTemplate"}},
    {"APpi", {"AccountRooted", "PromoteTemplateItem"}},
    {"APi", {"AccountRooted"}},
    {"ApP", {"AccountRooted"}},
    {"FPp", {}},
    {"AP0", {"AccountRooted"}},
};

TEST_F(ResIdTest, EveryShapeAgainstEveryValidator)
{
    for (const TShapeCase& c : ShapeCases) {
        TRcResPath* path = Shape(c.Shape);
        for (const TNamedValidator& v : Validators) {
            // A name missing from the list means the validator must refuse, so each row also tests
            // everything it does not name.
            const bool accepted = std::find(c.Accepted.begin(), c.Accepted.end(), v.Name) != c.Accepted.end();
            EXPECT_EQ(v.Check(path), accepted) << "shape \"" << c.Shape << "\", " << v.Name;
        }
        // Only the shape without letters is empty. The shape 0 has one slot, which happens to be
        // nil, and so is not.
        EXPECT_EQ(IsEmptyResPath(path), c.Shape.empty()) << c.Shape;
    }
    for (const TNamedValidator& v : Validators)
        EXPECT_FALSE(v.Check(nullptr)) << v.Name;
    EXPECT_TRUE(IsEmptyResPath(nullptr));
}

TEST_F(ResIdTest, SignPathNeedsANonBlankLastText)
{
    TRcResId* account = Id(rtAccount, "a");
    // Spaces around the text do no harm as long as something else remains.
    EXPECT_TRUE(IsValidSignPath(Path({account, Id(rtSigin, " s ")})));
    for (const char* blank : {"", " ", " \t\r\n"})
        EXPECT_FALSE(IsValidSignPath(Path({account, Id(rtSigin, blank)}))) << '"' << blank << '"';
}

struct TCheckCase
{
    std::string Shape; // "nil" for a nil path
    const char* Reason; // nullptr: accepted
};

// Runs one row in either direction: a row with a reason fails if nothing is raised, and a row
// without one fails if something is.
void ExpectCheck(void (*aCheck)(const TRcResPath*), const TCheckCase& aCase)
{
    // Tested before Shape is called, because Shape would raise on the letter n.
    const TRcResPath* path = aCase.Shape == "nil" ? nullptr : Shape(aCase.Shape);
    try {
        aCheck(path);
        EXPECT_EQ(aCase.Reason, nullptr) << "shape \"" << aCase.Shape << "\" was accepted";
    } catch (const EQuendleError& e) {
        // On failure ASSERT leaves the function at once, so the text comparison below never gets a
        // null reason. This form of ASSERT requires a function that returns void.
        ASSERT_NE(aCase.Reason, nullptr) << "shape \"" << aCase.Shape << "\": " << e.what();
        EXPECT_STREQ(e.what(), aCase.Reason) << "shape \"" << aCase.Shape << '"';
    }
}

TEST_F(ResIdTest, RaisingChecksGiveTheFirstFailedReason)
{
    // The order is nil path, length, nil first id, then its type. What follows the first id is not
    // looked at.
    const TCheckCase rooted[] = {
        {"nil", "资源路径是 nil"},
        {"", "资源路径长度是 0"},
        {"0", "资源路径第1个资源ID 是 nil"},
        {"0A", "资源路径第1个资源ID 是 nil"},
        {"FA", "资源路径第1个资源ID不是账户类型"},
        {"A", nullptr},
        {"AFM", nullptr},
    };
    for (const TCheckCase& c : rooted)
        ExpectCheck(CheckAccountRootedPath, c);

    // The first id is checked before the last, so MF complains about its start. A path of A alone
    // passes that step, and the same id then fails as the ending.
    const TCheckCase folder[] = {
        {"nil", "资源路径是 nil"},
        {"", "资源路径长度是 0"},
        {"0F", "资源路径第1个资源ID 是 nil"},
        {"MF", "资源路径第1个资源ID不是账户类型"},
        {"A0", "资源路径结尾资源ID 是 nil"},
        {"A", "资源路径结尾资源ID不是账户文件夹类型"},
        {"AM", "资源路径结尾资源ID不是账户文件夹类型"},
        {"AF", nullptr},
        {"AMF", nullptr},
    };
    for (const TCheckCase& c : folder)
        ExpectCheck(CheckMailFolderPath, c);

    // Same order as for folders, with a mail as the ending; AM shows that no folder is needed in
    // between.
    const TCheckCase mail[] = {
        {"nil", "资源路径是 nil"},
        {"", "资源路径长度是 0"},
        {"0M", "资源路径第1个资源ID 是 nil"},
        {"FM", "资源路径第1个资源ID不是账户类型"},
        {"AF0", "资源路径结尾资源ID 是 nil"},
        {"A", "资源路径结尾资源ID不是账户邮件类型"},
        {"AF", "资源路径结尾资源ID不是账户邮件类型"},
        {"AFM", nullptr},
        {"AM", nullptr},
    };
    for (const TCheckCase& c : mail)
        ExpectCheck(CheckMailPath, c);

    // This check wants exactly three ids, so the empty path gets the same length message as AP.
    // The slots are then checked from left to right, nil before type. The spacing in the messages
    // varies from row to row and is part of the compared text.
    const TCheckCase promote[] = {
        {"nil", "资源路径是 nil"},
        {"", "资源路径长度不等于 3"},
        {"AP", "资源路径长度不等于 3"},
        {"APpi", "资源路径长度不等于 3"},
        {"0Pp", "资源路径第 1 个资源 是 nil"},
        {"FPp", "资源路径第1个资源不是账户类型"},
        {"A0p", "资源路径第 2 个资源 是 nil"},
        {"AFp", "资源路径第 2 个资源不是账户推广模板文件夹类型"},
        {"AP0", "资源路径第 3 个资源 是 nil"},
        {"APi", "资源路径第 3 个资源不是账户推广模板类型"},
        {"APp", nullptr},
    };
    for (const TCheckCase& c : promote)
        ExpectCheck(CheckPromoteTemplatePath, c);
}

} // namespace
