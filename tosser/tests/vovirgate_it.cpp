// The Vovir gateway against the stand-in database (build/bin/vovir): netmail to the gateway stored
// as e-mail, e-mail to the "Fido" user tossed back as netmail, echomail stored in mapped and in new
// conferences, and conference messages tossed back as echomail and rewritten in the database.
// Records are read back through the client and checked field by field.
#include "support/tosstest.h"

#include "prof/route.h"
#include "tools/testkit/vovirserver.h"
#include "tosser/vovirgate.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tosstest;

namespace {

// One run directory for the whole program: the DDE sockets live there.
kaztest::TPrivateRunDirectory gRun;

// The same address is written as text in the area links, the node and the options of SetUp; they
// must stay equal, or mail to Gate no longer reaches the gateway.
const TAddress Gate(2, 999, 50, 0);
// Ids of the stand-in's users, in the order they are given to it.
enum : long { FidoId = 1, VovirId = 2, JdoeId = 3, MaryId = 4 };

// Every test gets its own set-up, database server and client. The tosser is run through RunJob,
// while client looks at the database directly, so that results are checked apart from the code
// that stored them.
class VovirGate : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp also keeps the test body from running, so the tests
        // may rely on a running server and a connected client.
        if (!kaztest::TVovirServer::IsBuilt())
            GTEST_SKIP() << "the stand-in server " << kaztest::TVovirServer::Program() << " is not built";
        // Each entry is handle, first, middle and last name, and an empty part means there is
        // none. Their order gives the ids of the enum above, so a new user belongs at the end.
        ASSERT_TRUE(
            server.Start({"Fido:Fido::Gateway", "Vovir", "jdoe:John::Public", "mary:Mary:Ann:Van  Dyke"}));
        ASSERT_TRUE(client.Connect());
        // The gateway first here: the copies for the links after it must not suffer from what the
        // gateway did to the message.
        setup.AddArea("OTHER.ECHO", "JAM", "other", "2:999/50 2:999/1 2:999/3");
        // Here the gateway comes last, so the two areas cover both positions among the links.
        setup.AddArea("TEST.ECHO", "JAM", "testecho", "2:999/1 2:999/3 2:999/50");
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TTossSetup::AddNode(nodes, "2:999/50", "", 0);
        options.Enabled = 1;
        szcopy(options.Address, "2:999/50", sizeof options.Address);
        options.NewAreas = 1;
        // The tosser reads its options from the ini directory. A test that changes options must
        // call WriteVovir again before its next RunJob, or the change has no effect.
        WriteVovir();
    }
    void WriteVovir() {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TVovirProfile vovir(ini);
        vovir.WriteData(options);
    }
    // Ties a conference to an echo tag in vovir.ini. The id is not checked against the database,
    // which lets the map limit test write records for conferences that do not exist.
    void Map(long id, const char* tag) {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TVovirProfile vovir(ini);
        TVovirConferenceOptions c{};
        c.ID = (int32_t)id;
        szcopy(c.AreaTag, tag, sizeof c.AreaTag);
        vovir.WriteData(c);
    }
    std::string VovirIni() {
        std::ifstream f(setup.Path("ini") + "/vovir.ini");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // NewId in the id field asks the server for a fresh record, and the id it gave is returned.
    // The description stands at offset 4 in a field of 61 bytes.
    long AddConference(const char* description) {
        TVovirConference c;
        c.Put32(0, TVovirFido::NewId);
        c.PutText(4, 61, description);
        return client.AddConference(c);
    }
    std::vector<long> Ids(const TSmartArray<long>& a) {
        std::vector<long> out;
        for (int i = 0; i < a.GetN(); i++)
            out.push_back(a[i]);
        return out;
    }
    // The messages of a conference, with their subjects' texts.
    struct TStored {
        TVovirMessage message;
        std::string subject;
        // Taken from the subject record and not from the argument of Messages, so a test can check
        // that the subject really belongs to the conference it was found under.
        long conference;
    };
    // Walks from the conference to its subjects and from each subject to its messages, in the
    // order of the two indexes. The checks are EXPECTs because an ASSERT can't be used in a
    // function that returns a value.
    std::vector<TStored> Messages(long conference) {
        std::vector<TStored> out;
        TSmartArray<long> subjects(10, 10), messages(10, 10);
        EXPECT_TRUE(client.GetSubjectIndex(subjects, conference));
        for (long s : Ids(subjects)) {
            TVovirSubject subject;
            EXPECT_TRUE(client.GetSubject(subject, s));
            EXPECT_TRUE(client.GetMessageIndex(messages, s));
            for (long m : Ids(messages)) {
                TStored st;
                EXPECT_TRUE(client.GetMessageText(st.message, 40000, m));
                // In a subject record the conference id is at offset 4 and the text at offset 8,
                // in a field of 41 bytes.
                st.subject = subject.GetText(8, 41);
                st.conference = (long)subject.Get32(4);
                out.push_back(st);
            }
        }
        return out;
    }
    // Each call makes a new tosser on the same set-up, so message bases, ini files and the
    // database carry over from run to run. The log does not: lastLog is replaced, and LogHas sees
    // just the latest run.
    bool RunJob(const char* job) {
        TTossRun r(setup);
        r.tosser.SetJobs(job);
        const bool ok = r.tosser.RunJobs();
        lastLog = r.log.lines;
        return ok;
    }
    bool LogHas(const std::string& part) const {
        for (const std::string& l : lastLog)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Takes the packed DOS date of a netmail or echomail through Unix time to the form the
    // database uses. DOS times count in steps of two seconds, so a test date must be even to come
    // back equal; 946684800 is.
    static unsigned long VovirDateOf(const TFidoMsg& m) {
        TZazTime t;
        t.SetPackedDosTime(m.Header.dateWritten);
        return TZazTime::UnixToTime0001(t.GetUnixTime());
    }
    int PacketsIn(const std::string& dir) {
        int n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d))
                if (strlen(e->d_name) > 4 && !strcasecmp(e->d_name + strlen(e->d_name) - 4, ".pkt")) n++;
            closedir(d);
        }
        return n;
    }
    // The subjects of the echomail our packets to a link hold.
    std::vector<std::string> ExportedTo(const TAddress& link, std::vector<std::string>* texts = nullptr) {
        std::vector<std::string> out;
        DIR* d = opendir(setup.Path("pout").c_str());
        if (!d) return out;
        // The names are collected and the directory closed before the first packet is opened.
        // Messages of one packet keep their order, but packets follow the order of readdir.
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (strlen(e->d_name) > 4) names.push_back(setup.Path("pout") + "/" + e->d_name);
        closedir(d);
        for (const std::string& name : names) {
            TCaptureLog quiet;
            TFidoPacket packet(quiet);
            // A file that does not open as a packet is passed over without failing the test.
            if (!packet.OpenPacket(name.c_str())) continue;
            // The link is taken from the packet's header and not from the file name or the
            // messages inside.
            if (TAddress(packet.Header.Key.To) == link) {
                TFidoMsg m(quiet);
                while (packet.IsMessage() && packet.ReadMessage(m)) {
                    out.emplace_back(m.Header.subject);
                    if (texts) {
                        // This must come before the text is copied, so that the lines it adds are
                        // in the copy; the echomail test searches these texts for SEEN-BY and
                        // Origin.
                        m.AddEndKludges();
                        texts->emplace_back(m.GetTextStart(), m.GetTextLength());
                    }
                }
            }
            packet.ClosePacket();
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse. The client is given clientLog, so
    // the log has to stand before it, and the client is gone before the server is.
    TTossSetup setup;
    TDdeInstance instance{nullptr};
    kaztest::TVovirServer server;
    TCaptureLog clientLog;
    TVovirDdeClient client{clientLog};
    TVovirOptions options{};
    std::vector<std::string> lastLog;
};

TEST_F(VovirGate, NetmailToTheGatewayBecomesVovirMail) {
    // One attach names a file that arrived, one with the sender's path, and two that did not.
    std::ofstream(setup.Path("in") + "/REPORT.ZIP") << "zip";
    std::ofstream(setup.Path("in") + "/notes.txt") << "text";
    // The subject has 54 characters but the database keeps 40, which would end inside
    // "../notes.txt". The expected attach list still has notes.txt, so the names must be taken
    // from the subject before it is cut.
    const std::string attachSubject = "C:\\OUT\\report.zip /etc/passwd ../notes.txt MISSING.ARJ";
    TPacketMaker maker(setup.Path("in"));
    auto net = [&](const char* to, const char* subject, uint32_t attr) {
        maker.msg.CreateMessage(Uplink, Gate, "Alice Sender", to, subject, TFidoAttr(attr));
        // 23 is the length of the text without its closing zero: 11 for the first line and 12 for
        // the second.
        maker.msg.Text.PutBlock("First line\rSecond line\r", 23);
        maker.pkt->WriteMessage(maker.msg);
    };
    // John Public is found by his real name and mary by her handle; both ways of addressing a user
    // must work.
    net("John Public", "Hello John", 0);
    // The attach flag is set, but none of the words in the subject is a file in the inbound
    // directory, so the expected attach list is empty.
    net("mary", "Files for you", TFidoAttr::FileAttach);
    net("Nobody Known", "Lost", 0);
    maker.Close();
    {
        TPacketMaker second(setup.Path("in"));
        second.msg.CreateMessage(Uplink, Gate, "Alice Sender", "John Public", attachSubject.c_str(),
                                 TFidoAttr(TFidoAttr::FileAttach));
        second.msg.Text.PutBlock("Attached\r", 9);
        second.pkt->WriteMessage(second.msg);
        second.Close();
    }
    ASSERT_TRUE(RunJob("Toss"));

    // Unknown to Vovir: kept as ordinary netmail.
    EXPECT_EQ(setup.Subjects("Netmail"), std::vector<std::string>{"Lost"});
    EXPECT_TRUE(LogHas("Couldn't find <Nobody Known> in Vovir database"));
    // Two messages of the first packet and one of the second. The one to Nobody Known is not
    // counted, as it went to the netmail base.
    EXPECT_TRUE(LogHas("Vovir database: 3 messages in, 0 out"));

    TSmartArray<long> ids(10, 10);
    ASSERT_TRUE(client.GetMailIndex(ids));
    // Fatal, because the loop below takes ids[0] to ids[2]. The mails are expected in the order in
    // which they were tossed.
    ASSERT_EQ(ids.GetN(), 3);
    struct {
        long recipient;
        std::string subject;
        const char* attach;
        const char* textPart;
    } want[] = {{JdoeId, "Hello John", "", "First line\r\nSecond line\r\n"},
                {MaryId, "Files for you", "", "Second line"},
                {JdoeId, attachSubject.substr(0, 40), "REPORT.ZIP notes.txt", "Attached"}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        TVovirMail mail;
        ASSERT_TRUE(client.GetMailText(mail, 40000, ids[i]));
        EXPECT_EQ(mail.Get32(TVovirFido::MailRecipient), (uint32_t)want[i].recipient);
        EXPECT_EQ(mail.Get32(TVovirFido::MailSender), (uint32_t)FidoId);
        EXPECT_NE(mail.Get32(TVovirFido::MailDate), 0u);
        EXPECT_NE(mail.Get32(TVovirFido::MailDate2), 0u);
        // A field of 41 bytes holds 40 characters and the closing zero, hence the cut at 40 in the
        // expected subject.
        EXPECT_EQ(mail.GetText(TVovirFido::MailSubject, 41), want[i].subject);
        EXPECT_EQ(mail.GetText(TVovirFido::MailAttach, 256), want[i].attach);
        EXPECT_NE(mail.Text.find(want[i].textPart), std::string::npos) << mail.Text;
        // The netmail's own header lines lead the text.
        EXPECT_EQ(mail.Text.rfind("From: Alice Sender, 2:999/1\r\n", 0), 0u) << mail.Text;
        // The first CR must stand right before the first LF, so the header lines put in front of
        // the text have Windows line ends too.
        EXPECT_EQ(mail.Text.find('\r', 0) + 1, mail.Text.find('\n', 0));
    }
}

// A mail with a good "to:" line goes to that name and address and loses the line. Without one it
// goes to the sysop at our own address with its whole text, so that nothing is dropped because of
// a bad first line.
TEST_F(VovirGate, MailToFidoComesBackAsNetmail) {
    struct {
        const char* text;
        const char* toName;
        TAddress to;
        const char* body; // the start of the netmail's text
    } cases[] = {
        {"TO: Bob Smith, 2:999/1\r\nHello Bob\r\nBye\r\n", "Bob Smith", Uplink, "Hello Bob\rBye\r"},
        {"to:Carol,2:999/3.4\r\nHi\r\n", "Carol", TAddress(2, 999, 3, 4), "Hi\r"},
        {"Just some words\r\n", "sysop", Own, "Just some words\r"},
        {"to: Dave without address\r\nText\r\n", "sysop", Own, "to: Dave without address\rText\r"},
    };
    std::vector<long> sent;
    for (auto& c : cases) {
        TVovirMail mail;
        mail.Put32(0, TVovirFido::NewId);
        mail.Put32(TVovirFido::MailRecipient, FidoId);
        mail.Put32(TVovirFido::MailSender, JdoeId);
        mail.PutText(TVovirFido::MailSenderFirst, 21, "John");
        mail.PutText(TVovirFido::MailSenderLast, 21, "Public");
        mail.PutText(TVovirFido::MailSenderHandle, 41, "jdoe");
        mail.PutText(TVovirFido::MailSubject, 41, c.toName);
        mail.Put32(TVovirFido::MailDate, (uint32_t)TZazTime::UnixToTime0001(946684800ul));
        mail.Text = c.text;
        sent.push_back(client.PutMailText(mail));
    }
    // Mail to another user stays in Vovir untouched.
    TVovirMail other;
    // It has a valid "to:" line on purpose: the recipient must decide what is exported, not the
    // text.
    other.Put32(0, TVovirFido::NewId);
    other.Put32(TVovirFido::MailRecipient, MaryId);
    other.Text = "to: Bob Smith, 2:999/1\r\nnot for the gateway\r\n";
    const long otherId = client.PutMailText(other);

    ASSERT_TRUE(RunJob("VovirEmail"));
    EXPECT_TRUE(LogHas("Bad formatting of the first message line"));
    // The two mails that fell back to the sysop count as sent out, like the two with an address.
    EXPECT_TRUE(LogHas("Vovir database: 0 messages in, 4 out"));
    TSmartArray<long> left(10, 10);
    ASSERT_TRUE(client.GetMailIndex(left));
    // An exported mail is removed from the database, or the next run would send it again. The mail
    // to mary must be the one left.
    EXPECT_EQ(Ids(left), std::vector<long>{otherId});

    TCaptureLog quiet;
    ASSERT_EQ(setup.Subjects("Netmail").size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        auto m = setup.Message("Netmail", (int)i, quiet);
        ASSERT_TRUE(m);
        // RealNames is still 0 here, so the handle is the sender's name, though the mail has first
        // and last names as well.
        EXPECT_STREQ(m->Header.fromUserName, "jdoe");
        EXPECT_STREQ(m->Header.toUserName, cases[i].toName);
        EXPECT_EQ(m->Orig, Gate);
        EXPECT_EQ(m->Dest, cases[i].to);
        EXPECT_EQ(VovirDateOf(*m), TZazTime::UnixToTime0001(946684800ul));
        const std::string text(m->GetTextStart(), m->GetTextLength());
        // rfind with position 0 tests how the text begins. Further lines may follow the body, so
        // the whole text is not compared.
        EXPECT_EQ(text.rfind(cases[i].body, 0), 0u) << text;
    }

    // With real names the sender is the three names, runs of blanks made one.
    options.RealNames = 1;
    WriteVovir();
    TVovirMail mail;
    mail.Put32(0, TVovirFido::NewId);
    mail.Put32(TVovirFido::MailRecipient, FidoId);
    mail.PutText(TVovirFido::MailSenderFirst, 21, "Mary");
    mail.PutText(TVovirFido::MailSenderMiddle, 21, "Ann");
    mail.PutText(TVovirFido::MailSenderLast, 21, "Van  Dyke");
    mail.PutText(TVovirFido::MailSenderHandle, 41, "mary");
    mail.Text = "to: Bob, 2:999/1\r\nx\r\n";
    client.PutMailText(mail);
    ASSERT_TRUE(RunJob("VovirEmail"));
    // The base still holds the netmails of the first run at 0 to 3, so the new one has number 4,
    // the count of cases.
    auto m = setup.Message("Netmail", (int)std::size(cases), quiet);
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->Header.fromUserName, "Mary Ann Van Dyke");
}

TEST_F(VovirGate, EchomailGoesIntoMappedAndNewConferences) {
    const long mapped = AddConference("Test echo");
    ASSERT_GT(mapped, 0);
    // The map must be written before the toss; with NewAreas on, an unmapped tag would get a
    // conference of its own.
    Map(mapped, "TEST.ECHO");
    TPacketMaker maker(setup.Path("in"));
    maker.Echo("TEST.ECHO", "First", "Echo text\rLine two\r");
    maker.Echo("OTHER.ECHO", "Second");
    maker.Echo("OTHER.ECHO", "Third");
    maker.Close();
    ASSERT_TRUE(RunJob("Toss"));

    std::vector<TStored> first = Messages(mapped);
    ASSERT_EQ(first.size(), 1u);
    const TVovirMessage& m = first[0].message;
    EXPECT_EQ(first[0].subject, "First");
    EXPECT_EQ(first[0].conference, mapped);
    // Imported messages carry the Fido user as author. The export job passes over that author,
    // which keeps echomail from coming back out of the database to the links it came from.
    EXPECT_EQ(m.Get32(TVovirFido::MsgAuthor), (uint32_t)FidoId);
    EXPECT_EQ(m.Get32(TVovirFido::MsgUser), (uint32_t)VovirId);
    EXPECT_EQ(m.Get32(TVovirFido::MsgReply), 0xFFFFFFFFu);
    EXPECT_NE(m.Get32(TVovirFido::MsgDate2), 0u);
    EXPECT_NE(m.Get32(TVovirFido::MsgDate), 0u);
    EXPECT_NE(m.Text.find("Echo text\r\nLine two\r\n"), std::string::npos) << m.Text;
    EXPECT_NE(m.Text.find(" * Origin: Uplink (2:999/1)"), std::string::npos) << m.Text;
    // The Origin line stays in the text for the readers in Vovir, while the SEEN-BY control lines
    // are kept out.
    EXPECT_EQ(m.Text.find("SEEN-BY"), std::string::npos) << m.Text;

    // OTHER.ECHO had no conference: one is created, recorded in vovir.ini and used twice.
    std::vector<TVovirConference> all;
    std::string reply;
    ASSERT_TRUE(client.GetBytes(reply, 100000, "conference id,description"));
    TVovirDdeClient::DecodeConferences(reply, all);
    // One mapped and one created: the second OTHER.ECHO message must use the conference made for
    // the first and not add a third.
    ASSERT_EQ(all.size(), 2u);
    const long created = all[1].GetId();
    // Only the beginning is compared, because what follows "on " is not fixed.
    EXPECT_EQ(all[1].GetText(4, 61).rfind("OTHER.ECHO added by Kazorin on ", 0), 0u) << all[1].GetText(4, 61);
    // The new id and tag are stored like a record made by Map, so later runs find the conference
    // there.
    EXPECT_NE(VovirIni().find(std::to_string(created) + "=OTHER.ECHO"), std::string::npos) << VovirIni();
    std::vector<TStored> other = Messages(created);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0].subject, "Second");
    EXPECT_EQ(other[1].subject, "Third");
    EXPECT_TRUE(LogHas("Vovir database conference OTHER.ECHO created"));
    // The other links had their copies as usual, and the gateway no packet.
    std::vector<std::string> texts;
    EXPECT_EQ(ExportedTo(Downlink, &texts), (std::vector<std::string>{"First", "Second", "Third"}));
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        // The first and the last Origin line are at the same place, so the line was not doubled in
        // the copies for other links.
        EXPECT_EQ(t.find(" * Origin:"), t.rfind(" * Origin:"));
        EXPECT_NE(t.find("SEEN-BY: 999/1 2 3"), std::string::npos);
        // The gateway puts a From line before the text it stores. That line must not leak into the
        // packets; OTHER.ECHO would show it, as the gateway is served there before this link.
        EXPECT_EQ(t.find("From: Alice"), std::string::npos);
    }
    EXPECT_TRUE(ExportedTo(Gate).empty());
}

TEST_F(VovirGate, WithoutNewAreasTheGatewayPassesTheMessageAndTheTossGoesOn) {
    options.NewAreas = 0;
    WriteVovir();
    const long mapped = AddConference("Test echo");
    Map(mapped, "TEST.ECHO");
    {
        TPacketMaker maker(setup.Path("in"));
        // The message without a conference comes first in the packet, so the mapped one after it
        // shows that the toss went on.
        maker.Echo("OTHER.ECHO", "Unmapped");
        maker.Echo("TEST.ECHO", "Mapped");
        maker.Close();
    }
    ASSERT_TRUE(RunJob("Toss"));
    EXPECT_TRUE(LogHas("Creation of new Vovir conferences is disabled"));
    // The refusal must not leave the packet to be resumed, since each later toss would stop at the
    // same message again.
    EXPECT_FALSE(LogHas("Packet resume position"));
    EXPECT_EQ(setup.Subjects("OTHER.ECHO"), std::vector<std::string>{"Unmapped"});
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Mapped"});
    EXPECT_EQ(ExportedTo(Downlink), (std::vector<std::string>{"Unmapped", "Mapped"}));
    std::vector<TStored> stored = Messages(mapped);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].subject, "Mapped");
    std::string reply;
    std::vector<TVovirConference> all;
    ASSERT_TRUE(client.GetBytes(reply, 100000, "conference id,description"));
    TVovirDdeClient::DecodeConferences(reply, all);
    // Just the conference the test made itself: the refused area left nothing in the database.
    EXPECT_EQ(all.size(), 1u);

    // The next toss is not held up at that message.
    {
        TPacketMaker maker(setup.Path("in"));
        maker.Echo("TEST.ECHO", "Later");
        maker.Close();
    }
    ASSERT_TRUE(RunJob("Toss"));
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), (std::vector<std::string>{"Mapped", "Later"}));
    // Still one copy after the second toss, so the first packet was not tossed again.
    EXPECT_EQ(setup.Subjects("OTHER.ECHO"), std::vector<std::string>{"Unmapped"});
}

TEST_F(VovirGate, ConferenceMessagesComeBackAsEchomailOnce) {
    const long conference = AddConference("Test echo");
    Map(conference, "TEST.ECHO");
    TVovirSubject subject;
    subject.Put32(0, TVovirFido::NewId);
    subject.Put32(4, (uint32_t)conference);
    subject.PutText(8, 41, "Vovir talk");
    const long subjectId = client.AddSubject(subject);
    // All messages get the names of jdoe, whatever the author id, so that the id alone can decide
    // which of them are exported.
    auto put = [&](long author, const char* text) {
        TVovirMessage m;
        m.Put32(0, TVovirFido::NewId);
        m.Put32(TVovirFido::MsgSubjectId, (uint32_t)subjectId);
        m.Put32(TVovirFido::MsgAuthor, (uint32_t)author);
        m.PutText(TVovirFido::MsgAuthorFirst, 21, "John");
        m.PutText(TVovirFido::MsgAuthorLast, 21, "Public");
        m.PutText(TVovirFido::MsgAuthorHandle, 41, "jdoe");
        m.PutText(TVovirFido::MsgRecipientName, 41, "All");
        m.Put32(TVovirFido::MsgDate, (uint32_t)TZazTime::UnixToTime0001(946684800ul));
        m.Text = text;
        return client.PutMessageText(m);
    };
    const long fresh = put(JdoeId, "Hello from Vovir\r\nSecond line\r\n");
    // The authors Fido and Vovir mark messages that came in through the gateway and messages
    // already sent out. Neither may be exported, so just the one from jdoe is expected in the
    // area.
    put(FidoId, "imported earlier\r\n");
    put(VovirId, "exported earlier\r\n");

    ASSERT_TRUE(RunJob("VovirConf"));
    EXPECT_TRUE(LogHas("<Vovir talk> from jdoe to All"));
    ASSERT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Vovir talk"});
    TCaptureLog quiet;
    auto echo = setup.Message("TEST.ECHO", 0, quiet);
    ASSERT_TRUE(echo);
    EXPECT_STREQ(echo->Header.fromUserName, "jdoe");
    EXPECT_STREQ(echo->Header.toUserName, "All");
    EXPECT_EQ(VovirDateOf(*echo), TZazTime::UnixToTime0001(946684800ul));
    const std::string text(echo->GetTextStart(), echo->GetTextLength());
    EXPECT_EQ(text.rfind("Hello from Vovir\rSecond line\r", 0), 0u) << text;
    // The message starts here and not at a link, so both the uplink and the downlink must get it.
    // The gateway is linked to the area too, but must not get its own message back.
    EXPECT_EQ(ExportedTo(Uplink), std::vector<std::string>{"Vovir talk"});
    EXPECT_EQ(ExportedTo(Downlink), std::vector<std::string>{"Vovir talk"});
    EXPECT_TRUE(ExportedTo(Gate).empty());

    // Written back with the "Vovir" user as author and the From line before its text.
    TVovirMessage back;
    ASSERT_TRUE(client.GetMessageText(back, 40000, fresh));
    // The changed author is the mark of an exported message: the next run sees the Vovir user and
    // leaves it alone.
    EXPECT_EQ(back.Get32(TVovirFido::MsgAuthor), (uint32_t)VovirId);
    EXPECT_EQ(back.Get32(TVovirFido::MsgSubjectId), (uint32_t)subjectId);
    EXPECT_EQ(back.GetText(TVovirFido::MsgAuthorHandle, 41), "jdoe");
    // The From line is added in the database, where the author has changed. The echomail above
    // begins with the message's own text.
    EXPECT_EQ(back.Text, "From: jdoe\r\n\r\nHello from Vovir\r\nSecond line\r\n");

    // The next run finds nothing new; with real names a new message carries the names.
    ASSERT_TRUE(RunJob("VovirConf"));
    EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), 1u);
    options.RealNames = 1;
    WriteVovir();
    put(JdoeId, "Another\r\n");
    ASSERT_TRUE(RunJob("VovirConf"));
    ASSERT_EQ(setup.Subjects("TEST.ECHO").size(), 2u);
    auto named = setup.Message("TEST.ECHO", 1, quiet);
    ASSERT_TRUE(named);
    // The empty middle name leaves no extra blank between first and last name.
    EXPECT_STREQ(named->Header.fromUserName, "John Public");
}

// With the gateway off, a toss still succeeds and keeps its messages in the ordinary bases. The
// two jobs that do nothing but scan the database fail instead.
TEST_F(VovirGate, ASwitchedOffGatewayTakesNothingAndHoldsUpNothing) {
    options.Enabled = 0;
    WriteVovir();
    const long mapped = AddConference("Test echo");
    Map(mapped, "TEST.ECHO");
    {
        TPacketMaker maker(setup.Path("in"));
        maker.Echo("TEST.ECHO", "Echo");
        maker.msg.CreateMessage(Uplink, Gate, "Alice Sender", "John Public", "Net", TFidoAttr(0));
        maker.msg.Text.PutBlock("x\r", 2);
        maker.pkt->WriteMessage(maker.msg);
        maker.Close();
    }
    ASSERT_TRUE(RunJob("Toss"));
    EXPECT_TRUE(LogHas("Vovir tossing disabled - cannot import mail"));
    EXPECT_FALSE(LogHas("Packet resume position"));
    EXPECT_EQ(setup.Subjects("Netmail"), std::vector<std::string>{"Net"});
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Echo"});
    EXPECT_EQ(ExportedTo(Downlink), std::vector<std::string>{"Echo"});
    // The area is mapped, so it is the switch that kept the message out of the conference.
    EXPECT_TRUE(Messages(mapped).empty());
    TSmartArray<long> mail(4, 4);
    ASSERT_TRUE(client.GetMailIndex(mail));
    EXPECT_EQ(mail.GetN(), 0);
    EXPECT_FALSE(RunJob("VovirEmail"));
    EXPECT_TRUE(LogHas("Vovir tossing disabled - cannot scan E-mail messages"));
    EXPECT_FALSE(RunJob("VovirConf"));
    EXPECT_TRUE(LogHas("Vovir tossing disabled - cannot scan conference messages"));
}

TEST_F(VovirGate, LongTextsAreCutToTheirRoom) {
    std::string body;
    // Each line has 30 characters, so the loop stops at 1334 lines or 40020 characters. In the
    // database each CR becomes CR LF, which makes the text longer still, about 41350 before the
    // header lines.
    while (body.size() < 40000)
        body += "A line of a long netmail text\r";
    {
        TPacketMaker maker(setup.Path("in"));
        maker.msg.CreateMessage(Uplink, Gate, "Alice Sender", "John Public", "Long", TFidoAttr(0));
        maker.msg.Text.PutBlock(body.data(), (unsigned)body.size());
        maker.pkt->WriteMessage(maker.msg);
        maker.Close();
    }
    ASSERT_TRUE(RunJob("Toss"));
    TSmartArray<long> ids(4, 4);
    ASSERT_TRUE(client.GetMailIndex(ids));
    ASSERT_EQ(ids.GetN(), 1);
    TVovirMail stored;
    // The room of 60000 is larger than the uncut text, so a cut seen here was made by the import
    // and not by this read.
    ASSERT_TRUE(client.GetMailText(stored, 60000, ids[0]));
    // The size equals the limit exactly, so the header lines and the added line feeds count
    // towards it.
    EXPECT_EQ(stored.Text.size(), TVovirFido::ImportTextLimit);
    ASSERT_TRUE(client.DeleteMail(ids[0]));

    TVovirMail mail;
    mail.Put32(0, TVovirFido::NewId);
    mail.Put32(TVovirFido::MailRecipient, FidoId);
    mail.PutText(TVovirFido::MailSenderHandle, 41, "jdoe");
    mail.Text = "to: Bob, 2:999/1\r\n" + std::string(45000, 'v');
    ASSERT_GT(client.PutMailText(mail), 0);
    ASSERT_TRUE(RunJob("VovirEmail"));
    TCaptureLog quiet;
    auto m = setup.Message("Netmail", 0, quiet);
    ASSERT_TRUE(m);
    const std::string text(m->GetTextStart(), m->GetTextLength());
    // The "to:" line with its CR LF has 18 characters. The limit applies to the mail as read, and
    // the line is taken off afterwards, so 18 fewer than the limit remain. The first character
    // other than 'v' marks where the body ends.
    EXPECT_EQ(text.find_first_not_of('v'), TVovirFido::ExportTextLimit - 18);
}

TEST_F(VovirGate, SetUpFailsWithoutTheGatewayUsers) {
    // SetUp has started the server with all four users, so it is started again with jdoe alone.
    // The fixture's client was connected to the first server and is not used after this.
    server.Stop();
    ASSERT_TRUE(server.Start({"jdoe:John::Public"}));
    EXPECT_FALSE(RunJob("VovirEmail"));
    EXPECT_TRUE(LogHas("'Vovir' and/or 'Fido' user is not in Vovir database"));
    EXPECT_TRUE(LogHas("Could not initialize Vovir tossing"));
}

TEST_F(VovirGate, FirstConferenceAndTheMapLimit) {
    // The first run of the server leaves [Create]; more map records than the map holds.
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TVovirProfile vovir(ini);
        vovir.WriteString("Create", "Kazorin", "1");
    }
    // Tags run from AREA0000 to AREA1000, one more than the 1000 the map holds. The surplus is
    // reported in the log, and the job must still succeed.
    for (int i = 0; i < 1001; i++) {
        char tag[20];
        snprintf(tag, sizeof tag, "AREA%04d", i);
        Map(100000 + i, tag);
    }
    ASSERT_TRUE(RunJob("VovirConf"));
    EXPECT_TRUE(LogHas("Only 1000 areas have been read from"));
    EXPECT_TRUE(LogHas("Vovir database conference KAZORIN created"));
    // The section is removed once its conference is made, or each later run would create another.
    EXPECT_EQ(VovirIni().find("[Create]"), std::string::npos);
}

} // namespace
