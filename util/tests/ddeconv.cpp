// DDE servers and clients in one program: the command run parser, the client's commands and the
// base answers of every transaction.
#include "util/ddeconv.h"

#include "util/version.h"

#include "tools/testkit/capturelog.h"
#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Records each command; acknowledges all but those whose name starts with "No".
struct Recorder : TDdeServer {
    using TDdeServer::TDdeServer;
    // Both lists grow across a test, so a test that reuses the server clears calls before it
    // compares. In calls, a command with no argument shows as "Show()", because the parser passes
    // an empty string and not null.
    std::vector<std::string> calls;
    std::vector<std::string> texts;
    // The returned 0 is what stops a run: the base parser calls this once per command and goes on
    // to the next only after an acknowledgement. So "[NoLine(B)][Show]" leaves just "NoLine(B)" in
    // calls.
    int DispatchExecute(const HCONV__*, char* name, char* argument) override {
        calls.push_back(std::string(name) + "(" + argument + ")");
        return std::string(name).rfind("No", 0) == 0 ? 0 : int(DDE_FACK);
    }
    // Keeps the raw text before the base class parses it, so a run that the parser refuses whole
    // still shows up in texts while calls stays empty.
    int XExecute(const HCONV__* conv, const HDDEDATA__* data) override {
        TDdeXDataString copy(data);
        // The wrapper would free the handle when it goes out of scope. Disowning leaves it valid
        // for the base XExecute below and for the caller, who frees it.
        copy.Disown();
        texts.push_back(copy.GetText());
        return TDdeServer::XExecute(conv, data);
    }
};

// Client and server live in one process here. A fresh instance and server are made for each test,
// while the scratch directory and the environment are set once, before the first instance is
// constructed.
class DdeConv : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazutil-ddeconv");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("KAZORIN_SERVER", "UtilDdeConv", 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    // Notices such as a disconnect reach the other end only when the layer dispatches. Tests call
    // this between the act and the check of what the other side saw.
    void Pump() {
        for (int i = 0; i < 10; ++i)
            kazplat::DdeDispatch(5);
    }

    // Must stay declared before the server: members are built in this order and destroyed in
    // reverse, so the instance exists for the server's whole life.
    TDdeInstance instance{nullptr};
    Recorder server{"Kazorin", "Vesk"};
};

// Feeds XExecute directly with a null conversation, so the parser is tested without any transport.
// A command refused by DispatchExecute also answers 0 but writes no log line; only a malformed run
// does.
TEST_F(DdeConv, CommandRuns) {
    // A run is checked whole before any of its commands runs: a malformed one is refused with one
    // error line in the program's log naming the command and the reason.
    TCaptureLog programLog;
    server.SetProgramLog(programLog);
    struct Case {
        const char* text;
        int answer;
        std::vector<std::string> calls;
        const char* refusal; // the reason in the log line; null: no line
    } cases[] = {
        {"[Show]", DDE_FACK, {"Show()"}, nullptr},
        {"[OpenLine(B)][Show]", DDE_FACK, {"OpenLine(B)", "Show()"}, nullptr},
        {"[OpenLine(B)] [Show]\r\n", DDE_FACK, {"OpenLine(B)", "Show()"}, nullptr},
        {"[NoLine(B)][Show]", 0, {"NoLine(B)"}, nullptr}, // the first is refused: the second does not run
        {"[Say(\"a]b\")]", DDE_FACK, {"Say(\"a]b\")"}, nullptr},
        {"[Say(x(y))]", DDE_FACK, {"Say(x(y))"}, nullptr}, // only the ")" before the "]" goes
        {"[Say(\"[x]\")]", DDE_FACK, {"Say(\"[x]\")"}, nullptr},
        {"[Poll()]", DDE_FACK, {"Poll()"}, nullptr},
        {"note [Show] trailing", DDE_FACK, {"Show()"}, nullptr},
        {"[Show", 0, {}, "no closing bracket"},
        {"[Poll(", 0, {}, "no closing bracket"},
        {"[Say(\"a]b)]", 0, {}, "unclosed quote"}, // an unbalanced quote never closes
        {"Show", 0, {}, "no command"},
        {"", 0, {}, "no command"},
        {"[Show][Broken", 0, {}, "no closing bracket"}, // nothing runs, not even the first
        {"[Poll([Poll(2:999/1)])]", 0, {}, "nested command"},
        {"[Show]]", 0, {}, "unbalanced brackets"},
        {"[Show]][Show]", 0, {}, "unbalanced brackets"},
        {"]x[Show]", 0, {}, "unbalanced brackets"},
        {"[Show] x [Show]", 0, {}, "text between commands"},
        {"[Poll(2:999/1]", 0, {}, "no closing parenthesis"},
        {"[Show)]", 0, {}, "unbalanced parentheses"},
        {"[(2:999/1)]", 0, {}, "no command name"},
        {"[]", 0, {}, "no command name"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        server.calls.clear();
        programLog.Clear();
        std::string t = k.text;
        // The size counts the terminating NUL, as the client sends it; the case without one
        // follows after the loop.
        HDDEDATA d =
            DdeCreateDataHandle(instance.GetInstId(), t.c_str(), t.size() + 1, 0, nullptr, CF_TEXT, 0);
        EXPECT_EQ(server.XExecute(nullptr, d), k.answer);
        EXPECT_EQ(server.calls, k.calls);
        if (k.refusal) {
            ASSERT_EQ(programLog.lines.size(), 1u);
            EXPECT_TRUE(programLog.Has(std::string("DDE execute refused (") + k.refusal + ")"))
                << programLog.lines[0];
        } else {
            EXPECT_TRUE(programLog.lines.empty()) << programLog.lines.front();
        }
        // Succeeds only if neither the recorder nor the base parser has freed the handle already.
        EXPECT_TRUE(DdeFreeDataHandle(d)); // the handle stays the caller's
    }
    // The line names the command at fault.
    programLog.Clear();
    // The fault is in the second command, so the line must quote from there and leave out the
    // valid "[Show]" before it.
    std::string nested = "[Show][Poll([Poll(2:999/1)])]";
    HDDEDATA d =
        DdeCreateDataHandle(instance.GetInstId(), nested.c_str(), nested.size() + 1, 0, nullptr, CF_TEXT, 0);
    EXPECT_EQ(server.XExecute(nullptr, d), 0);
    ASSERT_EQ(programLog.lines.size(), 1u);
    EXPECT_TRUE(programLog.Has("(nested command): [Poll([Poll(2:999/1)])]")) << programLog.lines[0];
    DdeFreeDataHandle(d);

    // Data without its terminator loses nothing.
    server.calls.clear();
    // Six bytes are exactly "[Show]" with no NUL. If the copy gave up its last byte for a
    // terminator, the "]" would be lost and the run refused for having no closing bracket.
    d = DdeCreateDataHandle(instance.GetInstId(), "[Show]", 6, 0, nullptr, CF_TEXT, 0);
    EXPECT_EQ(server.XExecute(nullptr, d), int(DDE_FACK));
    EXPECT_EQ(server.calls, std::vector<std::string>{"Show()"});
    DdeFreeDataHandle(d);
}

// Tries the largest run that fits and one far beyond it. With a limit of 65534, the first argument
// has 65525 digits: 65525 + 8 + 1 = 65534 bytes, just accepted. The second has 102400, which makes
// the 102409 bytes named in the log. The limit matters because a wrapper's size is 16 bits, so a
// longer run would be parsed from a cut copy.
TEST_F(DdeConv, AnExecuteLongerThanACopyHoldsIsRefusedWhole) {
    TCaptureLog programLog;
    server.SetProgramLog(programLog);
    for (size_t argument : {size_t(TDdeServer::MaxExecuteSize) - 9, size_t(100 * 1024)}) {
        SCOPED_TRACE(argument);
        server.calls.clear();
        programLog.Clear();
        const std::string t = "[Poll(" + std::string(argument, '1') + ")]"; // 8 bytes and the NUL around it
        HDDEDATA d =
            DdeCreateDataHandle(instance.GetInstId(), t.c_str(), t.size() + 1, 0, nullptr, CF_TEXT, 0);
        const bool fits = t.size() + 1 <= TDdeServer::MaxExecuteSize;
        EXPECT_EQ(server.XExecute(nullptr, d), fits ? int(DDE_FACK) : 0);
        if (fits) {
            ASSERT_EQ(server.calls.size(), 1u);
            // The recorder writes "Poll(" and ")" around the argument, six characters, so this
            // proves that no digit was lost.
            EXPECT_EQ(server.calls[0].size(), argument + 6);
            EXPECT_TRUE(programLog.lines.empty());
        } else {
            EXPECT_TRUE(server.calls.empty());
            ASSERT_EQ(programLog.lines.size(), 1u);
            EXPECT_TRUE(programLog.Has("refused (too long, 102409 bytes of at most 65534)"))
                << programLog.lines[0];
            EXPECT_TRUE(programLog.Has("[Poll(1111")) << programLog.lines[0];
            EXPECT_LT(programLog.lines[0].size(), 200u); // named, not copied whole
        }
        DdeFreeDataHandle(d);
    }
}

// Calls the layer's DdeConnect directly, to show that messages from below the server class also go
// to the log set on the server.
TEST_F(DdeConv, TheLayersOwnLinesReachTheProgramLogEscaped) {
    TCaptureLog programLog;
    server.SetProgramLog(programLog);
    // A name that cannot be a socket: the layer says so, in the program's log.
    HSZ bad = DdeCreateStringHandle(instance.GetInstId(), "evil/\x1b[2J", CP_WINANSI);
    HSZ topic = DdeCreateStringHandle(instance.GetInstId(), "Vesk", CP_WINANSI);
    EXPECT_EQ(DdeConnect(instance.GetInstId(), bad, topic, nullptr), nullptr);
    EXPECT_TRUE(programLog.Has("cannot name a DDE socket"));
    // The escape byte must arrive as the four visible characters \x1B, so that a name chosen by a
    // partner cannot send control sequences to whoever views the log.
    EXPECT_TRUE(programLog.Has("evil/\\x1B[2J")) << (programLog.lines.empty() ? "" : programLog.lines[0]);
    DdeFreeStringHandle(instance.GetInstId(), bad);
    DdeFreeStringHandle(instance.GetInstId(), topic);
}

// Follows one conversation from connect to disconnect. Both ends are in this process, so a
// transaction is served while the client's own call is still waiting for the answer.
TEST_F(DdeConv, ClientSendsOneCommandPerExecute) {
    TDdeClient client("Kazorin", "Vesk", CF_TEXT);
    EXPECT_EQ(client.GetTimeOut(), 5000u);
    EXPECT_EQ(client.Disconnect(), 1); // nothing to end
    ASSERT_EQ(client.Connect(), 1);
    HCONV conv = client.GetConversation();
    // Connecting again while connected succeeds but keeps the same conversation; a second one
    // would raise the server's count to 2.
    EXPECT_EQ(client.Connect(), 1);
    EXPECT_EQ(client.GetConversation(), conv);
    EXPECT_EQ(server.GetConversationCount(), 1);

    // The caller passes the bare command and the client adds the brackets.
    EXPECT_NE(client.ExecuteInfo("Show"), 0);
    EXPECT_EQ(server.texts.back(), "[Show]");
    // Refused by the recorder, because the name starts with "No".
    EXPECT_EQ(client.ExecuteInfo("NoSuch(A)"), 0);

    server.calls.clear();
    // The client builds the command in limited space: of "[", 600 letters and "]", the first 499
    // characters are sent, that is the bracket and 498 letters. The parser then finds no closing
    // bracket, so an overlong command fails as a whole and never runs shortened.
    EXPECT_EQ(client.ExecuteInfo(std::string(600, 'x').c_str()), 0);
    EXPECT_EQ(server.texts.back().size(), 499u);
    EXPECT_EQ(server.texts.back()[0], '[');
    EXPECT_EQ(server.texts.back().back(), 'x'); // no closing bracket: nothing ran
    EXPECT_TRUE(server.calls.empty());

    EXPECT_EQ(client.PokeTag("a", "b", "c"), 0);
    EXPECT_EQ(client.RequestTag("a", "b"), 0);

    // The base server refuses advise loops, pokes and requests.
    TDdeString item("A");
    // The recorder overrides only the execute path, so these three get the base class's answers,
    // which the client sees as null.
    EXPECT_EQ(client.ClientTransaction(XTYP_ADVSTART, nullptr, 0, item), nullptr);
    char text[] = "x";
    EXPECT_EQ(client.ClientTransaction(XTYP_POKE, text, 2, item), nullptr);
    EXPECT_EQ(client.ClientTransaction(XTYP_REQUEST, nullptr, 0, item), nullptr);

    EXPECT_EQ(client.Disconnect(), 1);
    EXPECT_FALSE(client.IsConnected());
    // The client's side has ended already, but the server drops its conversation only once the
    // notice is dispatched.
    Pump();
    EXPECT_EQ(server.GetConversationCount(), 0);
}

// A client normally tells its server when it is destroyed. While the session is ending it skips
// that, and the server keeps counting the conversation.
TEST_F(DdeConv, ClientLeftWhileTheSessionEndsSaysNothing) {
    TKazorinVersion& version = TKazorinVersion::GetKazorinVersion();
    {
        TDdeClient client("Kazorin", "Vesk", CF_TEXT);
        ASSERT_EQ(client.Connect(), 1);
        version.SetSessionEnding(1);
    }
    // The flag sits in an object shared by the whole program, so it has to be cleared before the
    // second client, and for the tests that run later.
    version.SetSessionEnding(0);
    Pump();
    // The silent client's conversation is still counted. The next client raises the count to 2 and
    // its goodbye brings it back to 1; had it been silent too, 2 would remain.
    EXPECT_EQ(server.GetConversationCount(), 1);
    {
        TDdeClient client("Kazorin", "Vesk", CF_TEXT);
        ASSERT_EQ(client.Connect(), 1);
    }
    Pump();
    EXPECT_EQ(server.GetConversationCount(), 1); // only the second one said goodbye
}

// The topic differs from the fixture's "Vesk" so that no other server can take the connect
// attempts made after this one is gone.
TEST_F(DdeConv, ServerThatGoesDisconnectsItsClients) {
    struct Client : TDdeClient {
        using TDdeClient::TDdeClient;
        int disconnects = 0;
        // Counts, then lets the base class clear the conversation; without that call IsConnected
        // would not be expected to turn false.
        void XDisconnect(int same) override {
            ++disconnects;
            TDdeClient::XDisconnect(same);
        }
    };
    // Held by pointer so that the test can destroy the server while the client is still connected.
    auto other = std::make_unique<Recorder>("Kazorin", "Marrok");
    Client client("Kazorin", "Marrok", CF_TEXT);
    ASSERT_EQ(client.Connect(), 1);
    other.reset();
    Pump();
    EXPECT_EQ(client.disconnects, 1);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Connect(), 0); // unregistered with the server
    EXPECT_EQ(client.Reconnect(), 0);
}

} // namespace
