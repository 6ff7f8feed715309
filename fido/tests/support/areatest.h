// A message-area configuration in a scratch folder for the tests of the area list, the facade, the
// JAM engine and packing: msgarea.ini, zaz.ini and nodes.ini, with helpers to add bases and areas.
#pragma once
#include "fido/jam.h"
#include "fido/msgarea.h"
#include "fidotest.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "util/version.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

class TAreaSetup {
public:
    // shortPath: in /tmp itself, for a peer that cannot take long paths.
    explicit TAreaSetup(bool shortPath = false)
        : dir("kazarea", shortPath), ini((dir / "ini").c_str()), areas(log, ini), mailer(ini), nodes(ini),
          list(log, mailer, areas, nodes) {
        mkdir((dir / "ini").c_str(), 0700);
        mkdir((dir / "msg").c_str(), 0700);
    }

    void AddBase(const char* tag, int format, int type, const std::string& folder, int max = 0, int keep = 0,
                 int days = 0) {
        TMsgBaseOptions b{};
        szcopy(b.tag, tag, sizeof b.tag);
        szcopy(b.name, tag, sizeof b.name);
        b.Format = (int16_t)format;
        b.Type = (int16_t)type;
        szcopy(b.BaseName, folder.c_str(), sizeof b.BaseName);
        b.PurgeEnabled = 1;
        b.PurgeMaxMessages = (int16_t)max;
        b.PurgeKeepFirst = (int16_t)keep;
        b.PurgeSentDays = (int16_t)days;
        areas.WriteData(b);
    }
    void AddArea(const char* tag, const char* base, const char* file, const char* base2 = "",
                 const char* file2 = "", const char* nodesText = "") {
        TMsgAreaOptions a{};
        szcopy(a.tag, tag, sizeof a.tag);
        szcopy(a.name, "An area", sizeof a.name);
        szcopy(a.BaseTag, base, sizeof a.BaseTag);
        szcopy(a.FileName, file, sizeof a.FileName);
        szcopy(a.Base2, base2, sizeof a.Base2);
        szcopy(a.FileName2, file2, sizeof a.FileName2);
        szcopy(a.ImpExp, nodesText, sizeof a.ImpExp);
        areas.WriteData(a);
    }
    // A JAM echomail base "JAM" in msg/ and the area "TEST.ECHO" in it, file name "testecho".
    void StandardJam(int max = 0, int keep = 0, int days = 0) {
        AddBase("JAM", 3, 2, dir / "msg", max, keep, days);
        AddBase("NETJAM", 3, 4, dir / "msg");
        AddArea("TEST.ECHO", "JAM", "testecho");
        AddArea("NETMAIL", "NETJAM", "netmail");
        list.ReadAreaTags();
    }

    TCaptureLog log;
    TScratchDir dir;
    TProfileFullPath ini;
    TJamProfile areas;
    TMailerProfile mailer;
    TNodeProfile nodes;
    TMsgAreaList list;
};

// An echomail message as a tosser would store it.
inline void MakeEcho(TFidoMsg& msg, const char* subject, const char* body,
                     const TAddress& from = TAddress(2, 999, 1, 0)) {
    msg.CreateMessage(from, TAddress(2, 999, 0, 0), "Alice Sender", "All", subject, TFidoAttr::Local);
    msg.Echomail = 1;
    TFidoSubFields::SetLine(msg.SubFields.AreaLine, "TEST.ECHO");
    msg.SubFields.SetTid();
    msg.SubFields.SetTear(nullptr);
    msg.SubFields.SetOrigin("Kazorin test", from);
    msg.Text.PutBlock(body, strlen(body));
    msg.SetSeenPathKludges(from, TAddress(2, 999, 2, 0));
}

// Stores a message whose kludge values hold CR and ^A (as counted fields may) in the area and reads
// it back: each value is still one kludge of its kind, and none starts a kludge of its own.
inline void ExpectKludgeValuesStaySingle(TAreaSetup& s, const char* tag) {
    TMsgArea area(s.list, tag);
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Forged", "Body\r");
    TFidoSubFields::SetLine(msg.SubFields.MsgId, "2:999/1 abcd\r\x01REPLY: 9:9/9 forged");
    TFidoSubFields::SetLine(msg.SubFields.OtherKludge, "X-ODD 1\r\x01PID: forged");
    ASSERT_TRUE(area.WriteMessage(msg));
    TMsgAreaLock lock(area);
    TFidoMsg r(s.log);
    ASSERT_TRUE(area.ReadMessage(r, 0));
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.MsgId), "2:999/1 abcdREPLY: 9:9/9 forged");
    EXPECT_EQ(r.SubFields.Reply.GetLineCount(), 0);
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.OtherKludge), "X-ODD 1PID: forged");
    EXPECT_EQ(r.SubFields.Pid.GetLineCount(), 1);
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.Pid), "Kazorin " KAZORIN_VERSION);
}
