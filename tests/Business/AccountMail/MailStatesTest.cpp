/*
 * Pins the integer codes and bit masks of the mail states and source types. Numbers outside the
 * known range must fall back to a neutral value instead of failing, and known ones must convert
 * back unchanged.
 */
#include "Business/AccountMail/MailStates.h"

#include <gtest/gtest.h>

namespace {

TEST(MailStatesTest, StateNumbersRoundTripAndOthersAreNoneUser)
{
    for (int32_t n = 0; n <= 10; ++n)
        EXPECT_EQ(MailSendReceiveStateToInt(IntToMailSendReceiveState(n)), n);
    EXPECT_EQ(IntToMailSendReceiveState(10), msarsSendCancel);
    // The values just outside 0 to 10 on both sides, and one too large for 32 bits.
    for (int64_t n : {-1LL, 11LL, 15LL, 1000LL, 1LL << 40})
        EXPECT_EQ(IntToMailSendReceiveState(n), msarsNoneUser) << n;
}

TEST(MailStatesTest, SourceTypesRoundTripAndOthersAreNone)
{
    // 0 is the regular code of mrmNone; 4 and -1 reach it only as the fallback.
    const std::pair<int64_t, TMailSourceType> cases[] = {
        {0, mrmNone}, {1, mrmTranslate}, {2, mrmReply}, {3, mrmRelay}, {4, mrmNone}, {-1, mrmNone}};
    for (const auto& [n, type] : cases)
        EXPECT_EQ(IntToMailSourceType(n), type) << n;
    EXPECT_EQ(MailSourceTypeToInt(mrmRelay), 3);
}

TEST(MailStatesTest, EngineSetsHaveTheirMasks)
{
    // 50 is 32 + 16 + 2, a set of three bits; the other four masks have a single bit each.
    EXPECT_EQ(MailStatesReceivedToInBox.Mask(), 50);
    EXPECT_EQ(MailStatesReceivedToMorvek.Mask(), 4);
    EXPECT_EQ(MailStatesSendBySmtp.Mask(), 128);
    EXPECT_EQ(MailStatesSendByMorvek.Mask(), 256);
    EXPECT_EQ(MailStatesSentToOutBox.Mask(), 512);
    EXPECT_TRUE(MailStatesReceivedToInBox.Contains(msarsPop3MorvekReject));
    EXPECT_FALSE(MailStatesReceivedToInBox.Contains(msarsPop3Translate));
    EXPECT_EQ(TMailSendReceiveStates::FromMask(50), MailStatesReceivedToInBox);
    EXPECT_TRUE(TMailSendReceiveStates().IsEmpty());
}

} // namespace
