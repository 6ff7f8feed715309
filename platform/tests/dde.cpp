// The DDE layer within one process: handles, conversations between two instances, nested
// transactions, time-outs against a silent peer and hostile frames from a raw socket.
#include "platform/dde.h"

#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/tests/support/ddepeer.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace ddetest;

// Runs three DDE instances in one process, each with its own callback and peer record, and checks
// what the layer returns and what the peers saw. A transaction started by one instance is answered
// by another's callback while the first call is still waiting, so the synchronous tests need no
// second thread. Notices that nobody waits for, such as advise data and disconnects, arrive only
// when the queue is dispatched, so the tests pump before they look at them. The time-out and
// hostile-frame tests replace one side with a plain Unix socket. The log lines and the peer table
// are global and are set afresh for each test.
std::vector<std::string> g_log;
void Sink(const char* line) {
    g_log.push_back(line);
}

class Dde : public ::testing::Test {
protected:
    // The environment and the log sink belong to the whole process, so they are set once, before
    // the first instance is initialized. The runtime directory decides where the sockets appear.
    static void SetUpTestSuite() {
        // A short path matters here because sockaddr_un holds only about a hundred characters, and
        // the service and topic directories are still added to it.
        dir = kaztest::MakeShortScratchDir("kazdde-test");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("KAZORIN_SERVER", "DdeTest", 1);
        kazplat::SetDdeLogSink(Sink);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;
    // The peer table is filled before the instances are initialized, so a callback finds its
    // record from the first call on. The index in g_peers must match the template argument of
    // Callback: slot 1 is the client and is served by Callback<1>.
    void SetUp() override {
        g_log.clear();
        g_peers[0] = &server;
        g_peers[1] = &client;
        g_peers[2] = &third;
        ASSERT_EQ(DdeInitialize(&server.inst, Callback<0>, 0, 0), DMLERR_NO_ERROR);
        ASSERT_EQ(DdeInitialize(&client.inst, Callback<1>, 0, 0), DMLERR_NO_ERROR);
        ASSERT_EQ(DdeInitialize(&third.inst, Callback<2>, 0, 0), DMLERR_NO_ERROR);
        service = DdeCreateStringHandle(server.inst, "Kazorin", CP_WINANSI);
        topic = DdeCreateStringHandle(server.inst, "Vesk", CP_WINANSI);
        item = DdeCreateStringHandle(client.inst, "A", CP_WINANSI);
    }
    // Handles are given back through the instance that created them, and therefore before that
    // instance is uninitialized.
    void TearDown() override {
        DdeFreeStringHandle(server.inst, service);
        DdeFreeStringHandle(server.inst, topic);
        DdeFreeStringHandle(client.inst, item);
        DdeUninitialize(third.inst);
        DdeUninitialize(client.inst);
        DdeUninitialize(server.inst);
        // A test that leaves early through a failed assertion may still have the virtual clock on,
        // and the next test would inherit it.
        kazplat::DisableVirtualClock();
    }
    void Register() { ASSERT_TRUE(DdeNameService(server.inst, service, topic, DNS_REGISTER)); }
    HCONV Connect() { return DdeConnect(client.inst, service, topic, nullptr); }
    // Dispatches a fixed number of times instead of waiting for a condition, so it also suits
    // checks that nothing arrives. With the default of 20 rounds of 5 ms, an idle pump takes about
    // 100 ms at most.
    void Pump(int rounds = 20) {
        for (int i = 0; i < rounds; ++i)
            kazplat::DdeDispatch(5);
    }
    // Sends text together with its terminating NUL, so "[Show]" goes out as 7 bytes. Empty data is
    // sent as length 0, not as a lone NUL, which is the form used for requests and advise loops.
    HDDEDATA Transact(HCONV c, unsigned type, const std::string& data, HSZ it, unsigned long* res = nullptr,
                      unsigned long timeout = 5000) {
        return DdeClientTransaction(data.c_str(), data.empty() ? 0 : data.size() + 1, c, it, CF_TEXT, type,
                                    timeout, res);
    }
    // Asks the layer for the path, so the tests that create or inspect the socket themselves stay
    // in step with its naming. The name need not be registered for this.
    std::string SocketFile() {
        char p[256];
        EXPECT_TRUE(kazplat::DdeSocketPath("Kazorin", "Vesk", p, sizeof p));
        return p;
    }

    Peer server, client, third;
    HSZ service = nullptr, topic = nullptr, item = nullptr;
};

TEST_F(Dde, StringHandlesAreSharedByTextAndCounted) {
    HSZ a = DdeCreateStringHandle(client.inst, "Marrok", CP_WINANSI);
    HSZ b = DdeCreateStringHandle(client.inst, "MARROK", CP_WINANSI);
    EXPECT_EQ(a, b);
    // Creating the same text again, in any case, adds a reference to the one handle, so each
    // create needs its own free.
    EXPECT_EQ(kazplat::DdeStringHandleRefs(a), 2u);
    EXPECT_EQ(Text(b, client.inst), "Marrok"); // the first spelling is kept
    EXPECT_TRUE(DdeKeepStringHandle(client.inst, a));
    EXPECT_EQ(kazplat::DdeStringHandleRefs(a), 3u);
    HSZ other = DdeCreateStringHandle(client.inst, "Vesk", CP_WINANSI);
    EXPECT_EQ(DdeCmpStringHandles(a, b), 0);
    EXPECT_LT(DdeCmpStringHandles(a, other), 0);
    char small[4];
    // The result counts characters without the NUL. A buffer of 4 holds "Mar" and its NUL, so 3 is
    // returned; with no buffer the full length of 6 is returned.
    EXPECT_EQ(DdeQueryString(client.inst, a, small, sizeof small, CP_WINANSI), 3u);
    EXPECT_STREQ(small, "Mar");
    EXPECT_EQ(DdeQueryString(client.inst, a, nullptr, 0, CP_WINANSI), 6u);
    // Two creates and one keep make three references, so exactly three frees succeed and a fourth
    // is refused.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(DdeFreeStringHandle(client.inst, a));
    EXPECT_EQ(kazplat::DdeStringHandleRefs(a), 0u);
    EXPECT_FALSE(DdeFreeStringHandle(client.inst, a));
    DdeFreeStringHandle(client.inst, other);
    // 499 characters is the longest name accepted; 500 is the first one refused.
    HSZ longest = DdeCreateStringHandle(client.inst, std::string(499, 'x').c_str(), CP_WINANSI);
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(DdeQueryString(client.inst, longest, nullptr, 0, CP_WINANSI), 499u);
    DdeFreeStringHandle(client.inst, longest);
    for (size_t n : {500, 501, 4096})
        EXPECT_EQ(DdeCreateStringHandle(client.inst, std::string(n, 'x').c_str(), CP_WINANSI), nullptr) << n;
    EXPECT_EQ(DdeCreateStringHandle(9999, "x", CP_WINANSI), nullptr);
}

TEST_F(Dde, DataHandlesCopyAppendAndFree) {
    unsigned before = kazplat::DdeLiveDataHandles();
    const char src[] = "xxHello";
    // The source offset is 2 and the length 5, so the copy skips "xx" and takes "Hello".
    HDDEDATA d = DdeCreateDataHandle(client.inst, src, 5, 2, item, CF_TEXT, HDATA_APPENDONLY);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Bytes(d), "Hello");
    // Writing 2 bytes at offset 5 extends the data to 7 bytes: "Hello!" and a NUL. The NUL counts
    // as data, which is why the later sizes are 7 and not 6.
    EXPECT_EQ(DdeAddData(d, "!\0", 2, 5), d);
    EXPECT_EQ(DdeGetData(d, nullptr, 0, 0), 7u);
    char buf[3];
    // Offset 4 leaves exactly 3 of the 7 bytes. An offset of 7 is the end of the data and yields 0
    // bytes.
    EXPECT_EQ(DdeGetData(d, buf, sizeof buf, 4), 3u);
    EXPECT_EQ(std::string(buf, 3), std::string("o!\0", 3));
    EXPECT_EQ(DdeGetData(d, buf, sizeof buf, 7), 0u);
    unsigned long size = 0;
    unsigned char* p = DdeAccessData(d, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_STREQ(reinterpret_cast<char*>(p), "Hello!");
    EXPECT_TRUE(DdeUnaccessData(d));
    EXPECT_EQ(kazplat::DdeLiveDataHandles(), before + 1);
    EXPECT_TRUE(DdeFreeDataHandle(d));
    // A freed handle is recognized as dead: a second free fails, a read gives 0 bytes, and the
    // count of live handles is back where it began.
    EXPECT_FALSE(DdeFreeDataHandle(d));
    EXPECT_EQ(DdeGetData(d, buf, sizeof buf, 0), 0u);
    EXPECT_EQ(kazplat::DdeLiveDataHandles(), before);

    // Data is bounded so that every handle fits one frame.
    std::string big(kazplat::kDdeMaxData, 'x');
    EXPECT_EQ(DdeCreateDataHandle(client.inst, big.data(), big.size() + 1, 0, item, CF_TEXT, 0), nullptr);
    HDDEDATA full = DdeCreateDataHandle(client.inst, big.data(), big.size(), 0, item, CF_TEXT, 0);
    ASSERT_NE(full, nullptr);
    // The bound applies to growth as well as to creation, so a handle that is already full cannot
    // take even one more byte.
    EXPECT_EQ(DdeAddData(full, "y", 1, big.size()), nullptr);
    DdeFreeDataHandle(full);
}

TEST_F(Dde, ConversationCarriesEveryTransaction) {
    Register();
    struct stat st {};
    ASSERT_EQ(stat(SocketFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The names become directory and file name in lower case, which makes "Kazorin" and "KAZORIN"
    // the same socket.
    EXPECT_NE(SocketFile().find("/dde/kazorin/vesk"), std::string::npos);

    HCONV c = Connect();
    ASSERT_NE(c, nullptr);
    // One connect makes two callbacks on the server: the question whether to accept, then the
    // confirmation.
    ASSERT_EQ(server.seen.size(), 2u);
    EXPECT_EQ(server.seen[0], "connect Kazorin|Vesk");
    EXPECT_EQ(server.seen[1], "confirm");

    unsigned long res = 0;
    // A successful execute returns the value 1 as a plain yes. It is not a data handle and must
    // not be freed, unlike the result of a request, which belongs to the caller.
    EXPECT_EQ(Transact(c, XTYP_EXECUTE, "[Show]", nullptr, &res), reinterpret_cast<HDDEDATA>(1));
    EXPECT_EQ(res, DDE_FACK);
    EXPECT_EQ(server.seen.back(), "execute [Show]");
    EXPECT_EQ(Transact(c, XTYP_EXECUTE, "[Nope]", nullptr, &res), nullptr);
    EXPECT_EQ(res, 0u);
    EXPECT_EQ(DdeGetLastError(client.inst), DMLERR_NOTPROCESSED);

    EXPECT_TRUE(Transact(c, XTYP_POKE, "2:280/1", item, &res));
    HDDEDATA got = Transact(c, XTYP_REQUEST, "", item, &res);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(Bytes(got).c_str(), "2:280/1");
    DdeFreeDataHandle(got);
    // The largest data travels both ways in one piece.
    std::string big(kazplat::kDdeMaxData - 1, 'z');
    // The text is one byte below the limit because Transact adds the NUL, so exactly kDdeMaxData
    // bytes travel. One more "z" passes the limit and is refused as an invalid parameter.
    EXPECT_TRUE(Transact(c, XTYP_POKE, big, item, &res));
    got = Transact(c, XTYP_REQUEST, "", item, &res);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(DdeGetData(got, nullptr, 0, 0), kazplat::kDdeMaxData);
    DdeFreeDataHandle(got);
    EXPECT_EQ(Transact(c, XTYP_POKE, big + "z", item, &res), nullptr);
    EXPECT_EQ(DdeGetLastError(client.inst), DMLERR_INVALIDPARAMETER);
    HSZ unknown = DdeCreateStringHandle(client.inst, "Unknown", CP_WINANSI);
    EXPECT_EQ(Transact(c, XTYP_REQUEST, "", unknown, &res), nullptr);
    // An item as long as the line link's requests get ("QueryFile name, size, time").
    const std::string longName = "QueryFile " + std::string(499 - 10, 'n');
    HSZ longItem = DdeCreateStringHandle(client.inst, longName.c_str(), CP_WINANSI);
    ASSERT_NE(longItem, nullptr);
    EXPECT_TRUE(Transact(c, XTYP_POKE, "found", longItem, &res));
    got = Transact(c, XTYP_REQUEST, "", longItem, &res);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(Bytes(got).c_str(), "found");
    DdeFreeDataHandle(got);
    DdeFreeStringHandle(client.inst, longItem);

    // Advise: one loop on A; a post for every item reaches it, a post for another item does not.
    EXPECT_TRUE(Transact(c, XTYP_ADVSTART, "", item));
    HSZ refused = DdeCreateStringHandle(client.inst, "Refused", CP_WINANSI);
    EXPECT_FALSE(Transact(c, XTYP_ADVSTART, "", refused));
    EXPECT_TRUE(DdePostAdvise(server.inst, topic, nullptr));
    EXPECT_TRUE(DdePostAdvise(server.inst, topic, unknown));
    Pump();
    // Of the two posts only the one for every item matches the loop on A. The count of one also
    // shows that none of the earlier transactions called back into the client.
    ASSERT_EQ(client.seen.size(), 1u);
    EXPECT_EQ(client.seen[0], "advdata A: adv A 0");
    EXPECT_TRUE(Transact(c, XTYP_ADVSTOP, "", item));
    EXPECT_EQ(server.seen.back(), "advstop A");
    DdePostAdvise(server.inst, topic, item);
    Pump();
    // The count stays at one because the loop was stopped before this post.
    EXPECT_EQ(client.seen.size(), 1u);

    // The side that disconnects is not told; the other is.
    EXPECT_TRUE(DdeDisconnect(c));
    Pump();
    EXPECT_EQ(server.seen.back(), "disconnect");
    EXPECT_TRUE(client.seen.size() == 1u);
    // The conversation handle is dead on the side that disconnected too, so using it again fails
    // at once.
    EXPECT_EQ(Transact(c, XTYP_EXECUTE, "[Show]", nullptr), nullptr);
    DdeFreeStringHandle(client.inst, unknown);
    DdeFreeStringHandle(client.inst, refused);

    // Unregistering removes the socket; connecting then fails.
    EXPECT_TRUE(DdeNameService(server.inst, service, topic, DNS_UNREGISTER));
    EXPECT_NE(stat(SocketFile().c_str(), &st), 0);
    EXPECT_EQ(Connect(), nullptr);
    EXPECT_EQ(DdeGetLastError(client.inst), DMLERR_NO_CONV_ESTABLISHED);
}

TEST_F(Dde, RefusedConnectAndServerThatGoes) {
    Register();
    server.refuseConnect = true;
    EXPECT_EQ(Connect(), nullptr);
    // A refused connect is seen as the question alone; no confirmation follows it.
    EXPECT_EQ(server.seen.size(), 1u);
    server.refuseConnect = false;
    HCONV c = Connect();
    ASSERT_NE(c, nullptr);
    // Ending the server's instance must both close its conversations, which the client sees as a
    // disconnect, and remove its socket file.
    DdeUninitialize(server.inst);
    Pump();
    ASSERT_FALSE(client.seen.empty());
    EXPECT_EQ(client.seen.back(), "disconnect");
    EXPECT_EQ(Transact(c, XTYP_EXECUTE, "[Show]", nullptr), nullptr);
    struct stat st {};
    EXPECT_NE(stat(SocketFile().c_str(), &st), 0);
}

TEST_F(Dde, WaitingTransactionServesOtherConversations) {
    // The client's execute reaches the server, which asks the third instance, which asks the client
    // instance's own server: every hop waits while the next one is served.
    Register();
    HSZ s3 = DdeCreateStringHandle(third.inst, "Third", CP_WINANSI);
    ASSERT_TRUE(DdeNameService(third.inst, s3, s3, DNS_REGISTER));
    HSZ sc = DdeCreateStringHandle(client.inst, "Client", CP_WINANSI);
    ASSERT_TRUE(DdeNameService(client.inst, sc, sc, DNS_REGISTER));
    client.items["Deep"] = "from the client";

    HCONV toThird = DdeConnect(server.inst, s3, s3, nullptr);
    HCONV toClient = DdeConnect(third.inst, sc, sc, nullptr);
    ASSERT_TRUE(toThird && toClient);
    HSZ deep = DdeCreateStringHandle(third.inst, "Deep", CP_WINANSI);
    std::string answer;
    // Runs inside the client's waiting execute and starts a transaction of its own. Returning
    // nullopt leaves every other kind of call to the peer's usual handling.
    server.hook = [&](unsigned type, HCONV, HSZ, HDDEDATA) -> std::optional<HDDEDATA> {
        if (type != XTYP_EXECUTE) return std::nullopt;
        HDDEDATA d = DdeClientTransaction(nullptr, 0, toThird, deep, CF_TEXT, XTYP_REQUEST, 5000, nullptr);
        if (!d) return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FNOTPROCESSED));
        answer = Bytes(d);
        DdeFreeDataHandle(d);
        return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FACK));
    };
    third.hook = [&](unsigned type, HCONV, HSZ h, HDDEDATA) -> std::optional<HDDEDATA> {
        if (type != XTYP_REQUEST) return std::nullopt;
        HDDEDATA d = DdeClientTransaction(nullptr, 0, toClient, h, CF_TEXT, XTYP_REQUEST, 5000, nullptr);
        return d; // handed on: the layer frees it once sent
    };
    HCONV c = Connect();
    ASSERT_NE(c, nullptr);
    // Counted before the chain, so that a data handle left over at any hop shows as a difference
    // afterwards.
    unsigned live = kazplat::DdeLiveDataHandles();
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[Chain]", nullptr));
    EXPECT_EQ(answer, "from the client");
    EXPECT_EQ(kazplat::DdeLiveDataHandles(), live);

    // A second transaction on a conversation that is already waiting is refused.
    server.hook = [&](unsigned type, HCONV, HSZ, HDDEDATA) -> std::optional<HDDEDATA> {
        if (type != XTYP_EXECUTE) return std::nullopt;
        third.hook = [&](unsigned t, HCONV, HSZ h, HDDEDATA) -> std::optional<HDDEDATA> {
            if (t != XTYP_REQUEST) return std::nullopt;
            HDDEDATA again =
                DdeClientTransaction(nullptr, 0, toThird, h, CF_TEXT, XTYP_REQUEST, 5000, nullptr);
            EXPECT_EQ(again, nullptr);
            EXPECT_EQ(DdeGetLastError(server.inst), DMLERR_REENTRANCY);
            return HDDEDATA(nullptr);
        };
        HDDEDATA d = DdeClientTransaction(nullptr, 0, toThird, deep, CF_TEXT, XTYP_REQUEST, 5000, nullptr);
        return reinterpret_cast<HDDEDATA>(uintptr_t(d ? DDE_FACK : DDE_FNOTPROCESSED));
    };
    EXPECT_FALSE(Transact(c, XTYP_EXECUTE, "[Again]", nullptr));
    DdeFreeStringHandle(third.inst, deep);
    DdeFreeStringHandle(third.inst, s3);
    DdeFreeStringHandle(client.inst, sc);
}

TEST_F(Dde, AdviseDataOnAWaitingConversationWaitsForItsEnd) {
    Register();
    HCONV c = Connect();
    ASSERT_TRUE(Transact(c, XTYP_ADVSTART, "", item));
    // Posts from within the execute, so the advise data is on its way to the client before the
    // acknowledgement that the client waits for. Returning nullopt still lets the peer answer the
    // execute.
    server.hook = [&](unsigned type, HCONV, HSZ, HDDEDATA) -> std::optional<HDDEDATA> {
        if (type == XTYP_EXECUTE) DdePostAdvise(server.inst, topic, nullptr);
        return std::nullopt;
    };
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[Post]", nullptr));
    EXPECT_TRUE(client.seen.empty()); // not inside its own transaction
    Pump();
    ASSERT_EQ(client.seen.size(), 1u);
    EXPECT_EQ(client.seen[0], "advdata A: adv A 0");
}

// A peer that answers the connect and then never replies.
struct SilentPeer {
    int listener = -1;
    std::thread thread;
    explicit SilentPeer(const std::string& path) {
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        unlink(path.c_str());
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        thread = std::thread([this] {
            int fd = accept(listener, nullptr, nullptr);
            unsigned char buf[512];
            recv(fd, buf, sizeof buf, 0);
            // A frame starts with the length of its body, low byte first: 10 here, followed by 10
            // bytes.
            const unsigned char ack[] = {10, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};
            send(fd, ack, sizeof ack, 0);
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
            close(fd);
        });
    }
    ~SilentPeer() {
        // The thread ends when its recv sees the connection close. The client must therefore
        // disconnect before the peer goes out of scope, or the join would wait forever.
        thread.join();
        close(listener);
    }
};

TEST_F(Dde, TransactionTimesOut) {
    std::string path = SocketFile();
    std::string dir = path.substr(0, path.rfind('/'));
    // No server registers in this test, so the two directory levels above the socket are made by
    // hand, the outer one first.
    mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    {
        SilentPeer peer(path);
        HCONV c = Connect();
        ASSERT_NE(c, nullptr);
        // On the virtual clock the 5000 ms pass without real waiting, and the elapsed time can be
        // compared exactly.
        kazplat::EnableVirtualClock();
        uint64_t start = GetTickCount();
        EXPECT_EQ(Transact(c, XTYP_EXECUTE, "[Show]", nullptr, nullptr, 5000), nullptr);
        EXPECT_EQ(GetTickCount() - start, 5000u);
        EXPECT_EQ(DdeGetLastError(client.inst), DMLERR_EXECACKTIMEOUT);
        kazplat::DisableVirtualClock();
        // The real clock is back for the second time-out, so it is kept to 50 ms. The error
        // depends on the transaction: a request reports a data time-out, an execute an execute
        // time-out.
        EXPECT_EQ(Transact(c, XTYP_REQUEST, "", item, nullptr, 50), nullptr);
        EXPECT_EQ(DdeGetLastError(client.inst), DMLERR_DATAACKTIMEOUT);
        DdeDisconnect(c);
    }
    unlink(path.c_str());
}

// Raw bytes sent to a registered server: each is refused with a log line and the connection closed,
// and the server goes on serving.
TEST_F(Dde, HostileFramesAreRefused) {
    Register();
    // A complete connect frame: length 12, then 12 bytes. Cases that must get past the connect put
    // it before their bad frame. The strings are built with explicit lengths because they contain
    // NUL bytes, and each frame's length field matches its body where the length is not itself the
    // point. The long item, for example, has 9 bytes plus 500, which is 509 or 0x01fd.
    const std::string hello = {12, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"over the limit", std::string("\xff\xff\xff\x7f\x03", 5)},
        {"empty body", std::string("\0\0\0\0", 4)},
        {"transaction before connect", std::string("\x0b\0\0\0\x03\x01\0\0\0\x01\0\0\0\0\0", 15)},
        {"unknown type", hello + std::string("\x01\0\0\0\x63", 5)},
        {"truncated item", hello + std::string("\x09\0\0\0\x05\x01\0\0\0\x01\0\x20\0", 13)},
        {"name with a slash", hello + std::string("\x0b\0\0\0\x05\x01\0\0\0\x01\0\x02\0a/", 15)},
        {"data past the frame", hello + std::string("\x0b\0\0\0\x03\x01\0\0\0\x01\0\xff\0\0\0", 15)},
        {"bad connect version", std::string("\x0c\0\0\0\x01\x07\0\x01\0\0\0\x01\0\0\0\0", 16)},
        {"item of 500 bytes",
         hello + std::string("\xfd\x01\0\0\x05\x01\0\0\0\x01\0\xf4\x01", 13) + std::string(500, 'a')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_log.clear();
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, SocketFile().c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(send(fd, k.bytes.data(), k.bytes.size(), 0), ssize_t(k.bytes.size()));
        Pump();
        char buf[64];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        } // the connect acknowledgement, when there was a connect
        // After the pending bytes are read, 0 means that the server closed the connection. An open
        // one would give -1, as the read does not wait.
        EXPECT_EQ(n, 0) << "connection still open";
        EXPECT_FALSE(g_log.empty());
        close(fd);
    }
    // An ordinary client still gets through after all the refused frames, so none of them harmed
    // the registration.
    HCONV c = Connect();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[Show]", nullptr));
}

TEST_F(Dde, RegistrationTakesOverStaleSocketsOnly) {
    std::string path = SocketFile();
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    unlink(path.c_str());
    // Binding creates the socket file, and closing the descriptor does not remove it. A file with
    // nobody listening is left for the registration to find.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd); // left behind as by a program that crashed
    Register();
    // A live one is not taken: another instance cannot register the same name.
    EXPECT_FALSE(DdeNameService(third.inst, service, topic, DNS_REGISTER));
    // The same instance can, twice; the socket stays until the last unregistration.
    EXPECT_TRUE(DdeNameService(server.inst, service, topic, DNS_REGISTER));
    // Two registrations and one unregistration leave one, so the connect still succeeds.
    DdeNameService(server.inst, service, topic, DNS_UNREGISTER);
    EXPECT_NE(Connect(), nullptr);

    // Names become parts of a path, so one that would climb out of the directory is refused. A
    // registration without a topic is refused as well.
    HSZ bad = DdeCreateStringHandle(server.inst, "../x", CP_WINANSI);
    EXPECT_FALSE(DdeNameService(server.inst, bad, topic, DNS_REGISTER));
    EXPECT_FALSE(DdeNameService(server.inst, service, nullptr, DNS_REGISTER));
    DdeFreeStringHandle(server.inst, bad);
}

TEST_F(Dde, EventLoopServesConversations) {
    Register();
    HCONV c = Connect();
    ASSERT_NE(c, nullptr);
    DdePostAdvise(server.inst, topic, nullptr);
    ASSERT_TRUE(Transact(c, XTYP_ADVSTART, "", item));
    ASSERT_TRUE(DdePostAdvise(server.inst, topic, nullptr));
    // No DdeDispatch is called here: the advise data has to arrive through the event loop alone,
    // within 2 seconds.
    EXPECT_TRUE(kazplat::RunUntil([&] { return !client.seen.empty(); }, GetTickCount() + 2000));
}

} // namespace
