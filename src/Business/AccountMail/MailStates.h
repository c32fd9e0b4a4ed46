#pragma once

#include <cstdint>
#include <initializer_list>

// A mail's place in the send/receive pipeline, stored in [Mail].[SendReciveState] under the same
// numbers.
enum TMailSendReceiveState : int32_t
{
    msarsNoneUser = 0,         // no pipeline work
    msarsPop3NotTranslate = 1, // received by POP3, not to be translated
    msarsPop3Translate = 2,    // received by POP3, to hand to the translation service
    msarsPop3InMorvek = 3,     // lying at the translation service
    msarsPop3FromMorvek = 4,   // received from the translation service
    msarsPop3MorvekReject = 5, // refused by the translation service
    msarsPop3TransSource = 6,  // the source of a received translation
    msarsSendToSmtp = 7,       // waiting to be sent by SMTP
    msarsSendToMorvek = 8,     // waiting to be sent through the translation service
    msarsSendOk = 9,           // sent
    msarsSendCancel = 10       // sending was cancelled
};

// A set of states in 16 bits: bit n is state n.
class TMailSendReceiveStates
{
public:
    constexpr TMailSendReceiveStates() = default;
    constexpr TMailSendReceiveStates(std::initializer_list<TMailSendReceiveState> aStates)
    {
        for (TMailSendReceiveState state : aStates)
            FBits = static_cast<uint16_t>(FBits | Bit(state));
    }
    static constexpr TMailSendReceiveStates FromMask(uint16_t aMask)
    {
        TMailSendReceiveStates states;
        states.FBits = aMask;
        return states;
    }

    constexpr uint16_t Mask() const { return FBits; }
    constexpr bool Contains(TMailSendReceiveState aState) const { return (FBits & Bit(aState)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr bool operator==(const TMailSendReceiveStates&) const = default;

private:
    static constexpr uint16_t Bit(TMailSendReceiveState aState)
    {
        return aState >= 0 && aState <= 15 ? static_cast<uint16_t>(1u << aState) : 0;
    }
    uint16_t FBits = 0;
};

// The engine's fixed sets.
constexpr TMailSendReceiveStates MailStatesReceivedToInBox{msarsPop3NotTranslate, msarsPop3FromMorvek,
                                                           msarsPop3MorvekReject}; // 50
constexpr TMailSendReceiveStates MailStatesReceivedToMorvek{msarsPop3Translate};  // 4
constexpr TMailSendReceiveStates MailStatesSendBySmtp{msarsSendToSmtp};           // 128
constexpr TMailSendReceiveStates MailStatesSendByMorvek{msarsSendToMorvek};       // 256
constexpr TMailSendReceiveStates MailStatesSentToOutBox{msarsSendOk};             // 512

// How a mail relates to its source mail, stored in [Mail].[SorceType].
enum TMailSourceType : int32_t
{
    mrmNone = 0,
    mrmTranslate = 1, // the translation of its source
    mrmReply = 2,
    mrmRelay = 3 // forward
};

// The stored numbers: 0..10 are the states of the same value, any other number msarsNoneUser.
constexpr int32_t MailSendReceiveStateToInt(TMailSendReceiveState aState)
{
    return static_cast<int32_t>(aState);
}
constexpr TMailSendReceiveState IntToMailSendReceiveState(int64_t aValue)
{
    return aValue >= 0 && aValue <= 10 ? static_cast<TMailSendReceiveState>(aValue) : msarsNoneUser;
}

// 1..3 are translate, reply and forward; anything else mrmNone.
constexpr int32_t MailSourceTypeToInt(TMailSourceType aType)
{
    return static_cast<int32_t>(aType);
}
constexpr TMailSourceType IntToMailSourceType(int64_t aValue)
{
    return aValue >= 1 && aValue <= 3 ? static_cast<TMailSourceType>(aValue) : mrmNone;
}
