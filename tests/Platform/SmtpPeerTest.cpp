// The aiosmtpd peer starts, takes a raw SMTP session over the connection layer, saves the mail, stops.
#include "Platform/TcpConnection.h"
#include "Platform/TlsContext.h"

#include "Support/Peers.h"

#include <gtest/gtest.h>

using testsupport::SmtpPeer;

namespace {

// Reads one SMTP reply (all its lines); returns the last line.
std::string Reply(TTcpConnection& aConnection, std::vector<std::string>* aLines = nullptr)
{
    // A hyphen after the three-digit code means more lines follow: "250-STARTTLS" carries on, "250
    // HELP" ends the reply. A line shorter than four characters ends it too, and its size is
    // tested first so that line[3] is not read past the end.
    for (;;) {
        std::string line = aConnection.ExpectLine();
        if (aLines)
            aLines->push_back(line);
        if (line.size() < 4 || line[3] != '-')
            return line;
    }
}

// Sends and then waits for the whole reply, which keeps commands and answers in step. The CR LF
// added here also completes a mail body whose text stops at "\r\n.".
std::string Command(TTcpConnection& aConnection, const std::string& aLine,
                    std::vector<std::string>* aLines = nullptr)
{
    aConnection.Write(aLine + "\r\n");
    return Reply(aConnection, aLines);
}

} // namespace

TEST(SmtpPeer, StartsTakesARawSessionAndStops)
{
    SmtpPeer peer;
    peer.Start();
    // Both sessions verify the peer through this one context, so the CA has to be in it before the
    // first StartTls.
    auto context = std::make_shared<TTlsContext>();
    context->AddCaFile(peer.CaFile().string());

    {
        // STARTTLS on the plain port, AUTH PLAIN under TLS.
        TTcpConnection connection;
        connection.SetReadTimeoutMs(10000);
        connection.Connect(SmtpPeer::Host, peer.Port());
        // The server speaks first. Using Command here would take the greeting for the answer to
        // EHLO and shift the later replies by one.
        EXPECT_EQ(Reply(connection).substr(0, 3), "220");
        std::vector<std::string> features;
        EXPECT_EQ(Command(connection, "EHLO client.test", &features).substr(0, 3), "250");
        // The match is exact, hyphen included, so it holds only while STARTTLS is not the last
        // line of the reply.
        EXPECT_NE(std::find(features.begin(), features.end(), "250-STARTTLS"), features.end());
        EXPECT_EQ(Command(connection, "STARTTLS").substr(0, 3), "220");
        connection.StartTls(context, SmtpPeer::Host);
        // Reply appends to the vector. Without this, lines from the EHLO before TLS would still be
        // there and could satisfy the AUTH check.
        features.clear();
        EXPECT_EQ(Command(connection, "EHLO client.test", &features).substr(0, 3), "250");
        bool authOffered = false;
        for (const std::string& line : features)
            authOffered = authOffered || line.find("AUTH") != std::string::npos;
        EXPECT_TRUE(authOffered);
        // "\0tester\0secret"
        EXPECT_EQ(Command(connection, "AUTH PLAIN AHRlc3RlcgBzZWNyZXQ=").substr(0, 3), "235");
        EXPECT_EQ(Command(connection, "MAIL FROM:<sender@example.com>").substr(0, 3), "250");
        EXPECT_EQ(Command(connection, "RCPT TO:<rcpt@example.com>").substr(0, 3), "250");
        EXPECT_EQ(Command(connection, "DATA").substr(0, 3), "354");
        // "..dot line" is the stuffed form; the peer takes one dot off, so the saved text has
        // ".dot line".
        EXPECT_EQ(Command(connection, "Subject: over STARTTLS\r\n\r\n..dot line\r\n.").substr(0, 3), "250");
        EXPECT_EQ(Command(connection, "QUIT").substr(0, 3), "221");
    }
    {
        // Implicit TLS port.
        TTcpConnection connection;
        connection.SetReadTimeoutMs(10000);
        connection.Connect(SmtpPeer::Host, peer.TlsPort());
        // Here the handshake comes before the greeting, the reverse of the session above.
        connection.StartTls(context, SmtpPeer::Host);
        EXPECT_EQ(Reply(connection).substr(0, 3), "220");
        EXPECT_EQ(Command(connection, "EHLO client.test").substr(0, 3), "250");
        EXPECT_EQ(Command(connection, "AUTH PLAIN AHRlc3RlcgBzZWNyZXQ=").substr(0, 3), "235");
        EXPECT_EQ(Command(connection, "MAIL FROM:<sender@example.com>").substr(0, 3), "250");
        EXPECT_EQ(Command(connection, "RCPT TO:<other@example.com>").substr(0, 3), "250");
        EXPECT_EQ(Command(connection, "DATA").substr(0, 3), "354");
        EXPECT_EQ(Command(connection, "Subject: implicit\r\n\r\nhello\r\n.").substr(0, 3), "250");
        EXPECT_EQ(Command(connection, "QUIT").substr(0, 3), "221");
    }

    ASSERT_TRUE(peer.WaitForMessages(2));
    std::vector<SmtpPeer::Received> messages = peer.Messages();
    // Stops the test on a wrong count, so the indexes 0 and 1 below exist.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Data, "Subject: over STARTTLS\r\n\r\n.dot line\r\n");
    // Compares JSON as text, so the single space after the colon matters.
    EXPECT_NE(messages[0].MetaJson.find("\"rcpt_tos\": [\"rcpt@example.com\"]"), std::string::npos)
        << messages[0].MetaJson;
    EXPECT_NE(messages[0].MetaJson.find("\"user\": \"tester\""), std::string::npos) << messages[0].MetaJson;
    EXPECT_NE(messages[1].MetaJson.find("\"port\": " + std::to_string(peer.TlsPort())), std::string::npos)
        << messages[1].MetaJson;
    EXPECT_EQ(messages[1].Data, "Subject: implicit\r\n\r\nhello\r\n");
    peer.Stop();
}
