// Tests of the state files: incomplete inbound files, send and request lists, and names from other
// systems that must not make keys or sections of their own.
#include "prof/statefiles.h"

#include "platform/writefault.h"
#include "support/proftemp.h"
#include "tools/testkit/capturelog.h"
#include "util/xferfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class StateFiles : public ::testing::Test {
protected:
    StateFiles() : dir(temp.dir.c_str()) {}
    TProfTempDir temp;
    TProfileFullPath dir;
};

} // namespace

TEST_F(StateFiles, InboundValuesSplitAtTheFirstTwoColons) {
    temp.Write("restart.x", "[File]\r\na=1000:12345:a.pkt\r\nb=1:2:c:\\x.zip\r\nc=77\r\nd=5:6\r\n");
    TInboundProfile p(dir);
    struct Case {
        const char* key;
        long size, time;
        const char* remote;
    } cases[] = {{"a", 1000, 12345, "a.pkt"},
                 {"b", 1, 2, "c:\\x.zip"},
                 {"c", 77, 0, ""},
                 {"d", 5, 6, ""},
                 {"none", 0, 0, ""}};
    for (const Case& c : cases) {
        TInboundFileOptions o;
        memset(&o, 'x', sizeof o);
        p.GetData(o, c.key);
        EXPECT_STREQ(o.LocalName, c.key);
        EXPECT_EQ(o.Size, c.size) << c.key;
        EXPECT_EQ(o.Time, c.time) << c.key;
        EXPECT_STREQ(o.RemoteName, c.remote) << c.key;
    }
    TInboundFileOptions w{};
    szcopy(w.LocalName, "00000001.pkt", sizeof w.LocalName);
    w.Size = 2048;
    w.Time = 99;
    szcopy(w.RemoteName, "remote.pkt", sizeof w.RemoteName);
    EXPECT_EQ(p.WriteData(w), 1);
    TInboundFileOptions r{};
    p.GetData(r, "00000001.pkt");
    EXPECT_EQ(r.Size, 2048);
    EXPECT_EQ(r.Time, 99);
    EXPECT_STREQ(r.RemoteName, "remote.pkt");
}

TEST_F(StateFiles, RemoteNamesMakeNoKeysOrSections) {
    TInboundProfile p(dir);
    const char* badKeys[] = {"x\r\n[Evil]", "a=b", "[Evil]", " [Evil]", ";comment", "x\ny", ""};
    for (const char* k : badKeys) {
        TInboundFileOptions w{};
        szcopy(w.LocalName, k, sizeof w.LocalName);
        EXPECT_EQ(p.WriteData(w), 0) << k;
    }
    TInboundFileOptions w{};
    szcopy(w.LocalName, "good.pkt", sizeof w.LocalName);
    szcopy(w.RemoteName, "x\r\n[Evil]\r\nk=v", sizeof w.RemoteName);
    EXPECT_EQ(p.WriteData(w), 1);
    EXPECT_EQ(temp.Read("restart.x"), "[File]\r\ngood.pkt=0:0:x__[Evil]__k=v\r\n");

    // The lists as the queue writes them: a name that cannot be a key is refused alone, with a line.
    TCaptureLog log;
    TRequestProfile s(dir);
    std::vector<TSendFile> files(2);
    szcopy(files[0].LocalPath, "/out/a.zip", sizeof files[0].LocalPath);
    szcopy(files[0].RemoteName, "a\nb", sizeof files[0].RemoteName);
    szcopy(files[1].LocalPath, "[Send2:2/2]", sizeof files[1].LocalPath);
    EXPECT_EQ(s.ReplaceSendList(log, "1:2/3", files, true), 1);
    std::vector<TRequestFile> requests(2);
    requests[0].Set("files\r\n[Request9:9/9]", "pw");
    requests[1].Set("FILES", "p\r\n[Evil]");
    EXPECT_EQ(s.ReplaceRequestList(log, "1:2/3", requests, true), 1);
    std::string text = temp.Read("send.x");
    EXPECT_EQ(text.find("[Send2"), std::string::npos);
    EXPECT_EQ(text.find("[Request9"), std::string::npos);
    EXPECT_NE(text.find("/out/a.zip=a_b"), std::string::npos);
    EXPECT_NE(text.find("FILES=p__[Evil]"), std::string::npos) << text;
}

TEST_F(StateFiles, SendAndRequestListsUnderTheAddressTag) {
    temp.Write("send.x", "[Send1:2/3]\r\n/out/b.zip=b.zip\r\n[Request1:2/3]\r\nFILES=secret\r\n");
    TRequestProfile p(dir);
    EXPECT_STREQ(p.RequestTag.Section, "Request@");
    p.SendTag.Set(TRequestProfile::Send(), "1:2/3");
    p.RequestTag.Set(TRequestProfile::Request(), "1:2/3");
    TSendFile f;
    p.GetData(f, "/out/b.zip");
    EXPECT_EQ(f.Address, TAddress(1, 2, 3, 0));
    EXPECT_STREQ(f.LocalPath, "/out/b.zip");
    EXPECT_STREQ(f.RemoteName, "b.zip");
    TRequestFile r;
    p.GetData(r, "FILES");
    EXPECT_STREQ(r.FileName, "FILES");
    EXPECT_STREQ(r.Password, "secret");
}

// Local paths, remote names and requested names are read back whole up to 255 bytes, just under and
// over the old widths of the fields as well; a longer one written by hand is refused with a log line
// naming the limit, never cut into another name.
TEST_F(StateFiles, NamesOfAnyLengthUpToTheLimitAreReadBackWhole) {
    TCaptureLog log;
    SetProfileLog(&log);
    for (size_t length : {79u, 80u, 81u, 99u, 100u, 101u, 255u, 256u}) {
        SCOPED_TRACE(length);
        const bool fits = length <= 255;
        const std::string path = "/" + std::string(length - 1, 'p'), name(length, 'n');
        const std::string address = "1:2/" + std::to_string(length);
        temp.Write("send.x", "[Send" + address + "]\r\n" + path + "=remote.bin\r\n/short=" + name +
                                 "\r\n[Request" + address + "]\r\n" + name + "=pw\r\n");
        temp.Write("restart.x", "[File]\r\n" + name + "=5:6:r.pkt\r\nshort=7:8:" + name + "\r\n");
        TRequestProfile p(dir);
        p.SendTag.Set(TRequestProfile::Send(), address.c_str());
        p.RequestTag.Set(TRequestProfile::Request(), address.c_str());
        TSendFile f;
        EXPECT_EQ(p.GetData(f, path.c_str()), fits ? 1 : 0);
        EXPECT_EQ(std::string(f.LocalPath), fits ? path : "");
        EXPECT_EQ(p.GetData(f, "/short"), fits ? 1 : 0);
        EXPECT_EQ(std::string(f.RemoteName), fits ? name : "");
        TRequestFile r;
        EXPECT_EQ(p.GetData(r, name.c_str()), fits ? 1 : 0);
        EXPECT_EQ(std::string(r.FileName), fits ? name : "");
        TInboundProfile in(dir);
        TInboundFileOptions o;
        EXPECT_EQ(in.GetData(o, name.c_str()), fits ? 1 : 0);
        EXPECT_EQ(std::string(o.LocalName), fits ? name : "");
        EXPECT_EQ(in.GetData(o, "short"), fits ? 1 : 0);
        EXPECT_EQ(std::string(o.RemoteName), fits ? name : "");
        EXPECT_EQ(log.Has("Name longer than 255 bytes refused in "), !fits);
    }
    SetProfileLog(nullptr);
}

TEST_F(StateFiles, RequestPasswordsLiveInAnOwnerOnlyFile) {
    TRequestProfile p(dir);
    TCaptureLog log;
    std::vector<TRequestFile> requests(1);
    requests[0].Set("FILES", "secret");
    EXPECT_EQ(p.ReplaceRequestList(log, "1:2/3", requests), 1);
    EXPECT_EQ(temp.Mode("send.x"), 0600);
}

TEST_F(StateFiles, AListIsReplacedWholeOrNotAtAll) {
    temp.Write("send.x", "[Send]\r\n1:2/3=x\r\n[Send1:2/3]\r\n/out/a.zip=a.zip\r\n/out/b.zip=\r\n"
                         "[Request]\r\n1:2/3=x\r\n[Request1:2/3]\r\nFILES=secret\r\n");
    const std::string before = temp.Read("send.x");
    TRequestProfile p(dir);
    TCaptureLog log;
    std::vector<TSendFile> files(3);
    for (int i = 0; i < 3; ++i) {
        snprintf(files[i].LocalPath, sizeof files[i].LocalPath, "/out/%c.zip", 'a' + i);
        snprintf(files[i].RemoteName, sizeof files[i].RemoteName, "%c.zip", 'a' + i);
    }
    std::vector<TRequestFile> requests(1);
    requests[0].Set("OTHER", "");
    // The write of the new file or its sync fails: the old lists stand, every line, and stay so.
    for (uint64_t nth : {1u, 2u}) {
        kazplat::SetWriteFailure(nth);
        EXPECT_EQ(p.ReplaceSendList(log, "1:2/3", files), 0) << nth;
        kazplat::SetWriteFailure(nth);
        EXPECT_EQ(p.ReplaceRequestList(log, "1:2/3", requests), 0) << nth;
        kazplat::ClearWriteFailure();
        EXPECT_EQ(temp.Read("send.x"), before) << nth;
    }
    EXPECT_TRUE(log.Has("No space left on device")) << testing::PrintToString(log.lines);
    // With room: exactly the new lists, and an empty one goes with its index key.
    ASSERT_EQ(p.ReplaceSendList(log, "1:2/3", files), 1);
    ASSERT_EQ(p.ReplaceRequestList(log, "1:2/3", {}), 1);
    p.SendTag.Set(TRequestProfile::Send(), "1:2/3");
    char keys[200];
    const int n = p.GetTagList(p.SendTag.Section, keys, sizeof keys);
    std::vector<std::string> listed;
    for (int i = 0; i < n; i += int(strlen(keys + i)) + 1)
        listed.push_back(keys + i);
    EXPECT_EQ(listed, (std::vector<std::string>{"/out/a.zip", "/out/b.zip", "/out/c.zip"}));
    TSendFile b;
    p.GetData(b, "/out/b.zip");
    EXPECT_STREQ(b.RemoteName, "b.zip");
    char value[20] = {};
    p.GetString(TRequestProfile::Request(), "1:2/3", value, sizeof value);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(temp.Read("send.x").find("FILES"), std::string::npos);
}
