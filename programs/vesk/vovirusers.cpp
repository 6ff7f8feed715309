// The Vovir user export: user.csv in the data directory, one line per user of the Vovir database
// with the id and the four name texts of the user record.
//
// The header names exactly the columns the lines carry, and a text holding a comma, a quote or a
// line end is quoted (RFC 4180), so that any reader of the file finds five fields on every line.
#include "app/abort.h"
#include "app/frame.h"
#include "fido/vovir.h"
#include "platform/msgbox.h"
#include "programs/vesk/veskjobs.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFileName = "user.csv";
constexpr const char* kHeader = "ID,First,Middle,Last,Handle\n";
constexpr unsigned kUserRecordSize = 140;
constexpr unsigned kPathLimit = 255;

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string RecordText(const std::string& record, unsigned offset) {
    if (offset >= record.size()) return std::string();
    const size_t n = std::min<size_t>(21, record.size() - offset);
    const std::string field = record.substr(offset, n);
    return field.substr(0, field.find('\0'));
}

bool MakeDirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        if (mkdir(dir.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

class TVeskImpex : public TLogOwner {
public:
    explicit TVeskImpex(TZazFrameWindow& frame)
        : TLogOwner(frame.GetLog()), Frame(frame), Abort(frame.GetAbortButton()), Client(frame.GetLog()) {}

    int Export() {
        if (!Client.Connect()) return 0;
        ExportUsers();
        Client.Disconnect();
        return 1;
    }

    int ExportUsers() {
        TPath data;
        Frame.GetKazorinDataFile(data, "");
        std::string dir = data.GetPath();
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        char question[700];
        snprintf(question, sizeof question,
                 TLangTrans("This will create '%s' file in '%s' directory. Continue?"), kFileName,
                 dir.c_str());
        if (Frame.MessageBox(question, TLangTrans("Export"), MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;

        const std::string path = dir + "/" + kFileName;
        if (path.size() > kPathLimit) {
            log.Printf(1, TLangTrans("File creation error: %s"), path.c_str());
            log.Printf(1, "Paths hold at most %u bytes", kPathLimit);
            return 0;
        }
        const int fd = MakeDirs(dir) ? open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
        if (fd < 0) {
            log.Printf(1, TLangTrans("File creation error: %s"), path.c_str());
            return 0;
        }
        log.Printf(TLangTrans("Creating '%s' file"), kFileName);
        Abort.Pump();

        std::string out;
        TSmartArray<long> ids(200, 200);
        std::string reply;
        if (!Client.GetBytes(reply, TVovirDdeClient::MaxReply, "user id")) {
            log.Printf(0, TLangTrans("Cannot get user index from Vovir Database"));
            return Abandon(fd, path);
        }
        TVovirDdeClient::DecodeIdList(reply, ids);
        out += kHeader;
        for (int i = 0; i < ids.GetN(); i++) {
            Abort.Pump();
            char query[40];
            snprintf(query, sizeof query, "user all id==%ld", ids[i]);
            std::string record;
            if (!Client.GetBytes(record, kUserRecordSize, query)) {
                log.Printf(0, TLangTrans("Cannot get user id=%ld from Vovir Database"), ids[i]);
                return Abandon(fd, path);
            }
            char id[24];
            snprintf(id, sizeof id, "%ld", ids[i]);
            out += id;
            for (unsigned offset : {56u, 77u, 98u, 119u})
                out += "," + CsvField(RecordText(record, offset));
            out += "\n";
        }
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                log.Printf(1, TLangTrans("File creation error: %s"), path.c_str());
                return Abandon(fd, path);
            }
            done += (size_t)n;
        }
        if (close(fd) != 0) {
            log.Printf(1, TLangTrans("File creation error: %s"), path.c_str());
            unlink(path.c_str());
            return 0;
        }
        log.Printf(2, TLangTrans("File '%s' created: %s"), kFileName, path.c_str());
        return 1;
    }

private:
    int Abandon(int fd, const std::string& path) {
        close(fd);
        unlink(path.c_str());
        return 0;
    }

    TZazFrameWindow& Frame;
    TAbortButton& Abort;
    TVovirDdeClient Client;
};

int ExportVovirUsers(TZazFrameWindow& frame) {
    TAbortButtonProcess process(frame.GetAbortButton());
    if (!process.CanStartProcess()) {
        frame.GetLog().Printf("Cannot start export - another process already running");
        return 0;
    }
    TVeskImpex impex(frame);
    return impex.Export();
}
