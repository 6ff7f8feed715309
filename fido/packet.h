// Packet files: the reader of one packet, the writer that builds a packet under a ".qqq" name and
// gives it its final name when complete, the reader of an inbound directory, and the set of open
// outgoing packets (one per origin and destination).
#pragma once
#include "fido/message.h"
#include "fido/pktheader.h"
#include "util/containers.h"
#include "util/file.h"
#include "util/path.h"
#include "util/stringtable.h"

#include <memory>

class TNodeProfile;
class TAkaList;

// What the packet writers need of the configuration: a node's packet type option (1, 39, 45 or
// 2100; 0 for the default) with its packet password, and the domain name of a zone.
class TFidoPacketNodes {
public:
    virtual ~TFidoPacketNodes() = default;
    virtual int GetPacketOptions(const TAddress& node, char* password, unsigned size) = 0;
    virtual const char* GetDomainName(uint16_t zone) { return ""; }
};

// The configuration's answers: the packet type option and packet password of the node record whose
// tag is the destination address, and the domain name of the AKA list's domain of a zone (the
// registry's AKA list when none is given).
class TFidoPacketNodesProfile : public TFidoPacketNodes {
public:
    explicit TFidoPacketNodesProfile(TNodeProfile& nodes, const TAkaList* akas = nullptr)
        : Nodes(nodes), Akas(akas) {}
    int GetPacketOptions(const TAddress& node, char* password, unsigned size) override;
    const char* GetDomainName(uint16_t zone) override;

private:
    TNodeProfile& Nodes;
    const TAkaList* Akas;
};

class TFidoPacket : public TLogOwnerFido {
public:
    static constexpr unsigned long WindowSize = 65000;

    explicit TFidoPacket(TLogWrite& log);
    virtual ~TFidoPacket();

    TFileBuffer File;
    TFidoPacketHeader Header;
    TZazTime OpenTime;
    int16_t Open = 0;
    int16_t Writable = 0;
    uint32_t FileSize = 0;
    uint32_t ReadPosition = 0;
    uint16_t TypeWord = 0;
    int16_t MessageAhead = 0;
    // A read failed or the packet ended inside a message: IsMessage answers false from then on,
    // and RemovePacket sets the packet aside as bad instead of deleting it.
    int16_t Damaged = 0;

    bool OpenPacket(const char* name);
    virtual bool ClosePacket();
    void RenameToBad();
    void RemovePacket();
    bool IsMessage();
    bool ReadMessage(TFidoMsg& msg);
    bool IsDamaged() const { return Damaged != 0; }
    unsigned long GetReadPosition() const { return ReadPosition; }
    bool SetReadPosition(unsigned long offset);
    const char* GetName() const { return File.GetName(); }

protected:
    bool IsType2000() const { return Header.Key.Type == PktType2000; }
    void SetDamaged();
};

class TFidoPacketsWrite;

class TFidoPacketWrite : public TFidoPacket, public TSmartChainItem<TFidoPacketWrite> {
public:
    explicit TFidoPacketWrite(TFidoPacketsWrite& owner);

    bool CreatePacket(const TFidoPacketKey& key);
    bool WriteMessage(TFidoMsg& msg);
    bool ClosePacket() override;
    void CloseQQQ();
    // Closes and deletes the packet under whatever name it has now (temporary, or "bad" after a
    // failed close): for a packet whose messages stay where they came from.
    void DiscardPacket();

private:
    TFidoPacketsWrite& Owner;
    // A message is put together here and goes to the file in one write.
    TLongBuffer Scratch{TMemBuffer::kMaxBufferSize, 0};
};

class TFidoPackets : public TLogOwnerFido {
public:
    TFidoPackets(TLogWrite& log, TFidoPacketNodes* nodes);
    // Packet options from the node records (and domains from the AKA list, when given).
    TFidoPackets(TLogWrite& log, TNodeProfile& nodes, const TAkaList* akas = nullptr);

    void SetReadDirectory(const char* dir);
    bool OpenFirstPacket(TFidoPacket& packet);
    bool OpenNextPacket(TFidoPacket& packet);
    TFidoPacketNodes* GetNodes() const { return Nodes; }

protected:
    std::unique_ptr<TFidoPacketNodes> OwnNodes;
    TFidoPacketNodes* Nodes;
    char Directory[kPathFieldSize] = {};
    bool DirectoryRefused = false;
    TStringList Names;
    unsigned NextName = 0;
};

class TFidoPacketsWrite : public TFidoPackets, public TSmartChainOwner<TFidoPacketWrite> {
public:
    TFidoPacketsWrite(TLogWrite& log, TFidoPacketNodes* nodes);
    TFidoPacketsWrite(TLogWrite& log, TNodeProfile& nodes, const TAkaList* akas = nullptr);
    ~TFidoPacketsWrite();

    void SetPktDirectory(const char* pktDir, const char* qqqDir);
    TFidoPacketWrite* FindPacketWrite(const TAddress& orig, const TAddress& dest);
    TFidoPacketWrite* CreatePacket(const TAddress& orig, const TAddress& dest);
    bool ClosePacket(TFidoPacketWrite* packet);
    void CloseAllQQQ();
    void RescanQQQ() {}
    void CloseAllPackets() {}

    TUniqueFileName PktNames;
    TUniqueFileName QqqNames;

    // The packet type for a node's packet type option.
    static TPktType TypeForOption(int option);
};
