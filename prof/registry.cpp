// Building and tearing down the registry of profiles.
#include "prof/registry.h"

#include "platform/rundir.h"

#include <string>

namespace {

TZazData* registry = nullptr;

// The section of kazorin.ini is the server name, as for the root check at start-up: a program
// started with another server name works on that installation, never on the default one.
std::string RegistrySection() {
    return kazplat::ServerName();
}

} // namespace

TZazDataImp::TZazDataImp()
    : noLog(TLogWrite::GetNoLog()), path(RegistrySection().c_str()), files(path), fileEcho(noLog, path),
      mailer(path), ip(noLog, path), akaList(noLog, mailer), mapAddressNames(path) {}

TZazData1::TZazData1() : imp(new TZazDataImp) {}

TZazData1::~TZazData1() {
    delete imp;
}

TZazData::TZazData()
    : imp(*data1.imp), noLog(imp.noLog), path(imp.path), extEvent(path), vovir(path), debug(path),
      compress(path), jam(noLog, path), route(path), node(path), nodelist(path), files(imp.files),
      fileEcho(imp.fileEcho), mailer(imp.mailer), ip(imp.ip), user(path), door(path), tossing(path),
      request(path), modem(path), line(noLog, path), akaList(imp.akaList),
      mapAddressNames(imp.mapAddressNames) {}

TZazData* TZazData::GetZazData() {
    InitInternals();
    return registry;
}

void TZazData::InitInternals() {
    if (!registry) registry = new TZazData;
}

void TZazData::DeleteZazData() {
    delete registry;
    registry = nullptr;
}
