// The Vovir client against the stand-in database server (tools/vovir): users found by handle and
// by name, mail stored, read, listed and deleted, conferences, subjects and messages, a message
// replaced under its own id, the conference list, and the time-out when the server does not answer.
#include "fido/vovir.h"

#include "platform/clock.h"
#include "support/fidotest.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Vovir : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazvovir"); // it holds the DDE sockets
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("KAZORIN_SERVER", "VovirIt", 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void SetUp() override {
        const std::string exe = std::string(KAZ_BIN_DIR) + "/vovir";
        if (access(exe.c_str(), X_OK) != 0) GTEST_SKIP() << "the stand-in server " << exe << " is not built";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl(exe.c_str(), "vovir", "-u", "Fido:Fido::Gateway", "-u", "Vovir", "-u", "jdoe:John::Public",
                  "-u", "ann:Ann", "-u", "mary:Mary:Ann:Van Dyke", "-u", "JQP:John:Q:Public", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        // "ready" within a generous bound.
        pollfd p{fds[0], POLLIN, 0};
        char buf[8] = {};
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0);
        close(fds[0]);
        ASSERT_EQ(std::string(buf).rfind("ready", 0), 0u);
        ASSERT_TRUE(client.Connect());
    }
    void TearDown() override {
        kazplat::DisableVirtualClock();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    static std::vector<long> Ids(const TSmartArray<long>& a) {
        std::vector<long> out;
        for (int i = 0; i < a.GetN(); i++)
            out.push_back(a[i]);
        return out;
    }

    TDdeInstance instance{nullptr};
    TCaptureLog log;
    TVovirDdeClient client{log};
    pid_t server = 0;
};

TEST_F(Vovir, UsersByHandleAndByName) {
    EXPECT_TRUE(log.Has("Connected to Vovir database"));
    EXPECT_EQ(client.FindUser("Fido"), 1);
    EXPECT_EQ(client.FindUser("vovir"), 2);
    EXPECT_EQ(client.FindUser("j doe"), 3); // blanks go before the handle is sent
    EXPECT_EQ(client.FindUser("nobody"), -1);
    EXPECT_EQ(client.FindUserName("John Public"), 3);
    EXPECT_EQ(client.FindUserName("Ann"), 4);
    EXPECT_EQ(client.FindUserName("Mary Ann Van Dyke"), 5);
    EXPECT_EQ(client.FindUserName("John Q Public"), 6);
    EXPECT_EQ(client.FindUserName("John Smith"), -1);
    EXPECT_EQ(client.FindUserName(" "), -1);
    TSmartArray<long> ids(4, 4);
    ASSERT_TRUE(client.GetInt32Index(ids, "user id"));
    EXPECT_EQ(Ids(ids), (std::vector<long>{1, 2, 3, 4, 5, 6}));
    char rec[140] = {};
    ASSERT_TRUE(client.GetData(rec, sizeof rec, "user all id==5"));
    EXPECT_STREQ(rec + 56, "Mary");
    EXPECT_STREQ(rec + 98, "Van Dyke");
    EXPECT_STREQ(rec + 119, "mary");
}

TEST_F(Vovir, MailStoredListedReadAndDeleted) {
    TVovirMail mail;
    mail.Put32(0, 0x80000000u);
    mail.Put32(4, 3);
    mail.PutText(484, 41, "Hello John");
    mail.Text = "Dear John,\r\nhow are you?\r\n";
    const long first = client.PutMailText(mail);
    ASSERT_GT(first, 0);
    mail.Text = "Second";
    const long second = client.PutMailText(mail);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(client.GetLastAdd(), second);

    TSmartArray<long> ids(4, 4);
    ASSERT_TRUE(client.GetMailIndex(ids));
    EXPECT_EQ(Ids(ids), (std::vector<long>{first, second}));
    TVovirMail head;
    ASSERT_TRUE(client.GetMail(head, first));
    EXPECT_EQ(head.GetId(), first);
    EXPECT_EQ(head.Get32(4), 3u);
    EXPECT_EQ(head.GetText(484, 41), "Hello John");
    EXPECT_EQ(head.Text, ""); // the header only
    TVovirMail full;
    ASSERT_TRUE(client.GetMailText(full, 100, first));
    EXPECT_EQ(full.Text, "Dear John,\r\nhow are you?\r\n");
    ASSERT_TRUE(client.GetMailText(full, 4, first));
    EXPECT_EQ(full.Text, "Dear"); // no more than asked for

    EXPECT_TRUE(client.DeleteMail(first));
    EXPECT_FALSE(client.DeleteMail(first));
    ASSERT_TRUE(client.GetMailIndex(ids));
    EXPECT_EQ(Ids(ids), (std::vector<long>{second}));
    log.Clear();
    EXPECT_FALSE(client.GetMail(head, first));
    EXPECT_TRUE(log.Has("Vovir database: Unable to get data:"));
    EXPECT_TRUE(log.Has(std::string(TVovirDdeClient::MailFields) + " id==" + std::to_string(first)));
}

TEST_F(Vovir, ConferencesSubjectsAndMessages) {
    TVovirConference conf;
    conf.Put32(0, 0x80000000u);
    conf.PutText(4, 61, "TEST.ECHO added by Kazorin");
    const long confId = client.AddConference(conf);
    ASSERT_GT(confId, 0);
    EXPECT_EQ(conf.GetId(), confId); // the new id goes into the record
    TVovirConference other;
    other.Put32(0, 0x80000000u);
    other.PutText(4, 61, "Second");
    ASSERT_GT(client.AddConference(other), confId);

    TSmartArray<long> ids(4, 4);
    ASSERT_TRUE(client.GetConferenceIndex(ids));
    EXPECT_EQ(ids.GetN(), 2);
    TVovirConference back;
    ASSERT_TRUE(client.GetConference(back, confId));
    EXPECT_EQ(back.GetText(4, 61), "TEST.ECHO added by Kazorin");
    TVovirConferenceArray all(client, 10);
    ASSERT_TRUE(all.GetAllConferences());
    ASSERT_EQ(all.GetItemsInContainer(), 2);
    EXPECT_EQ(all[1]->GetText(4, 61), "Second");

    TVovirSubject subject;
    subject.Put32(0, 0x80000000u);
    subject.Put32(4, (uint32_t)confId);
    subject.PutText(8, 41, "A subject");
    const long subjectId = client.AddSubject(subject);
    ASSERT_GT(subjectId, 0);
    EXPECT_EQ(client.FindSubject("a subject"), subjectId);
    EXPECT_EQ(client.FindSubject("other"), -1);
    ASSERT_TRUE(client.GetSubjectIndex(ids, confId));
    EXPECT_EQ(Ids(ids), (std::vector<long>{subjectId}));
    ASSERT_TRUE(client.GetSubjectIndex(ids, confId + 1));
    EXPECT_EQ(ids.GetN(), 0);
    TVovirSubject sback;
    ASSERT_TRUE(client.GetSubject(sback, subjectId));
    EXPECT_EQ(sback.GetText(8, 41), "A subject");

    TVovirMessage msg;
    msg.Put32(0, 0x80000000u);
    msg.Put32(4, (uint32_t)subjectId);
    msg.Put32(124, 1);
    msg.Text = "Echo text\r\n";
    const long msgId = client.PutMessageText(msg);
    ASSERT_GT(msgId, 0);
    ASSERT_TRUE(client.GetMessageIndex(ids, subjectId));
    EXPECT_EQ(Ids(ids), (std::vector<long>{msgId}));
    TVovirMessage mback;
    ASSERT_TRUE(client.GetMessage(mback, msgId));
    EXPECT_EQ(mback.Get32(124), 1u);
    EXPECT_EQ(mback.Text, "");
    ASSERT_TRUE(client.GetMessageText(mback, 1000, msgId));
    EXPECT_EQ(mback.Text, "Echo text\r\n");
    // Written back with its own id, the message replaces the stored one.
    mback.Put32(124, 2);
    mback.Text = "From: Someone\r\n\r\nEcho text\r\n";
    EXPECT_EQ(client.PutMessageText(mback), msgId);
    ASSERT_TRUE(client.GetMessageText(mback, 1000, msgId));
    EXPECT_EQ(mback.Get32(124), 2u);
    EXPECT_EQ(mback.Text, "From: Someone\r\n\r\nEcho text\r\n");
    ASSERT_TRUE(client.GetMessageIndex(ids, subjectId));
    EXPECT_EQ(ids.GetN(), 1);
}

TEST_F(Vovir, UnansweredRequestTimesOutAfterFiveSeconds) {
    kazplat::EnableVirtualClock();
    const uint64_t start = GetTickCount();
    char reply[4];
    log.Clear();
    EXPECT_FALSE(client.GetData(reply, sizeof reply, "sleep 1000"));
    EXPECT_EQ(GetTickCount() - start, 5000u);
    kazplat::DisableVirtualClock();
    EXPECT_TRUE(log.Has("Vovir database: Unable to get data:"));
    EXPECT_TRUE(log.Has("sleep 1000"));
    // The conversation goes on.
    EXPECT_EQ(client.FindUser("Fido"), 1);
    EXPECT_TRUE(client.Disconnect());
    EXPECT_TRUE(log.Has("Disconnected from Vovir database"));
    log.Clear();
    EXPECT_TRUE(client.Disconnect());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(client.FindUser("Fido"), -1);
    EXPECT_EQ(client.PutMailText(*std::make_unique<TVovirMail>()), -1);
    EXPECT_TRUE(log.Has("Vovir database: Error storing E-mail message"));
}

} // namespace
