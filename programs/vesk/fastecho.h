// The import of another tosser's fastecho.cfg: its nodes become nodes.ini records, its areas
// message areas in matching or new bases.
#pragma once
#include "programs/vesk/areaimport.h"
#include "programs/vesk/fastechofile.h"

#include <vector>

class TImportFastAreas : public TImportAreas {
public:
    explicit TImportFastAreas(TZazFrameWindow& frame);
    ~TImportFastAreas() override;

    int Initialize() override;
    void Uninitialize() override;
    int Import() override;

    int ReadFastNodes();
    int ReadFastAreas();

private:
    void ReadError();

    TZazFile configFile;
    TFastEchoFile reader;
    std::vector<TFastEchoNode> nodes;
};
