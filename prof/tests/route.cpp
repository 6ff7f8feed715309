// Tests of the netmail route and Vovir gateway profiles.
#include "prof/route.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

TEST(RouteVovir, RecordsAsGoldenAndConferenceKeys) {
    TProfTempDir temp;
    TProfileFullPath dir(temp.dir.c_str());
    TRouteProfile routes(dir);
    TVovirProfile vovir(dir);

    TRouteOptions r{};
    szcopy(r.Tag, "HUB", sizeof r.Tag);
    szcopy(r.Name, "Everything via the hub", sizeof r.Name);
    r.Enabled = 1;
    szcopy(r.To, "2:240/100", sizeof r.To);
    szcopy(r.Filter, "2:All 1:All", sizeof r.Filter);
    routes.WriteData(r);
    ExpectGolden(temp.Read("route.ini"), "route.ini");
    temp.Write("route.ini", "[RouteD]\r\nFilter=2:240/All\r\n");
    routes.GetData(r, "D");
    EXPECT_STREQ(r.To, "");
    EXPECT_STREQ(r.Filter, "2:240/All");

    TVovirOptions v{1, "2:240/1.5", 0, 1, 250};
    vovir.WriteData(v);
    TVovirConferenceOptions c{123, "FIDO.TEST"};
    vovir.WriteData(c);
    ExpectGolden(temp.Read("vovir.ini"), "vovir.ini");

    TVovirConferenceOptions back{};
    vovir.GetData(back, "123");
    EXPECT_EQ(back.ID, 123);
    EXPECT_STREQ(back.AreaTag, "FIDO.TEST");
    temp.Write("vovir.ini", "[VovirConference]\r\nabc=LOCAL\r\n");
    vovir.GetData(back, "abc");
    EXPECT_EQ(back.ID, 0);
    EXPECT_STREQ(back.AreaTag, "LOCAL");
    vovir.GetData(back, nullptr);
    EXPECT_EQ(back.ID, 0);
    EXPECT_STREQ(back.AreaTag, "");
}
